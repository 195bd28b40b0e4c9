/*
 * Helpers for the capture tests: waiting with deadlines, spawning child processes whose standard
 * output is read through a pipe, starting the TLS test server as such a child, and building test
 * bytes. ChildProcess owns the child's pid and the read end of the pipe. WaitForLine keeps unread
 * output in pending_ across calls. The destructor sends SIGTERM and falls back to SIGKILL after
 * three seconds. TestServer builds its address before its process because of the order the members
 * are declared in, and counts as ready only after the child prints "ready".
 */
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Passed to posix_spawnp so that the child inherits this process's environment, including any
// XDG_DATA_HOME that UsePrivateDataHome set.
extern char** environ;

namespace liverec {

void PrintTo(CaptureError error, std::ostream* out) { *out << CaptureErrorText(error); }
void PrintTo(RecordingEnd end, std::ostream* out) { *out << RecordingEndText(end); }

}  // namespace liverec

namespace liverec::test {
namespace {

using Clock = std::chrono::steady_clock;

int CountEntries(const char* folder) {
  int count = 0;
  std::error_code error;
  // The error_code overloads end the loop on a folder that cannot be read instead of throwing, so
  // that case returns the count reached so far (0 for a missing folder).
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

std::string CaptureTestsDir() { return LIVEREC_CAPTURE_TESTS_DIR; }

std::string LoopbackAddress(int host) { return "127.0.5." + std::to_string(host); }

std::string ClientCertificatePath() { return std::string(LIVEREC_SOURCE_DIR) + "/resources/client-cert.pem"; }

std::string ClientKeyPath() { return std::string(LIVEREC_SOURCE_DIR) + "/resources/client-key.pem"; }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds returns true even with
  // a zero limit.
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void UsePrivateDataHome() {
  // Being a function-local static, every call reuses the same folder, and setenv's overwrite flag
  // re-points the variable each time.
  static const TempDir* const home = new TempDir();  // lives as long as the process
  ::setenv("XDG_DATA_HOME", home->path().c_str(), 1);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& error_path) {
  int pipe_ends[2];
  // If the pipe cannot be made, pid_ stays -1 and started() reports false. O_CLOEXEC keeps both
  // ends out of the child; only the dup2 copy on its stdout survives the exec.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                   error_path.empty() ? "/dev/null" : error_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The p variant searches PATH, which is how a bare "python3" is found.
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  output_ = pipe_ends[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Wait resets pid_ once the child is reaped, so a -1 here means it is still running.
    if (Wait(std::chrono::seconds(3)) == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (output_ >= 0) ::close(output_);
}

bool ChildProcess::WaitForLine(std::string_view line, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Only complete lines are consumed, and lines that do not match are dropped. A trailing
    // partial line stays in pending_ for the next round or call.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string got = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (got == line) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{output_, POLLIN, 0};
    // The timeout is recomputed from the deadline each round; an expired poll or an error gives
    // false.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    // Zero means the child closed its output, usually because it exited.
    if (count <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Signals map the way shells report them: a child ended by SIGTERM (15) yields 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TestServer::TestServer(int host, const std::string& conversation, const std::string& record_dir)
    : address_(LoopbackAddress(host)),
      process_({"python3", CaptureTestsDir() + "/tls_server.py", "--address", address_, "--cert",
                CaptureTestsDir() + "/server-cert.pem", "--key", CaptureTestsDir() + "/server-key.pem",
                "--client-ca", std::string(LIVEREC_SOURCE_DIR) + "/resources/client-cert.pem",
                "--script", conversation, "--record", record_dir},
               record_dir + "/server-errors.txt") {
  ready_ = process_.started() && process_.WaitForLine("ready", std::chrono::seconds(10));
}

TestServer::TestServer(int host, const TempDir& dir, std::string_view conversation_text)
    : TestServer(host,
                 [&] {
                   // The lambda runs before the delegated constructor, and the temporary ofstream
                   // flushes as the statement ends, so the file is complete before the server
                   // starts.
                   const std::string path = dir.File("conversation.conv");
                   std::ofstream(path, std::ios::binary) << conversation_text;
                   return path;
                 }(),
                 dir.path()) {}

bool WaitForListener(const std::string& address, int port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each attempt uses a fresh socket. A successful connect proves a listener, and the socket is
    // closed at once.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is copied unchanged.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char code = text[++i];
    if (code == 'r') {
      out += '\r';
    } else if (code == 'n') {
      out += '\n';
    } else if (code == 't') {
      out += '\t';
    } else if (code == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += code;
    }
  }
  return out;
}

std::string Pattern(std::size_t count) {
  std::string bytes(count, '\0');
  // With a period of 251, byte 251 is 0 and byte 256 is 5.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

int CountThreads() { return CountEntries("/proc/self/task"); }

// The iterator's own open descriptor on /proc/self/fd is listed too, so counts only compare with
// other calls of this function.
int CountDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace liverec::test
