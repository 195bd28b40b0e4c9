#include "demo_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace liverec::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// A loopback address for this process: tests run side by side, each binding port
// 443 on an address of its own.
std::string LoopbackAddress(int attempt) {
  const unsigned value = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(attempt) * 104729u;
  return "127." + std::to_string(1 + value % 250) + "." + std::to_string(value / 250 % 256) + "." +
         std::to_string(2 + value / 64000 % 250);
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts `argv` with its standard output (and, with `captureErr`, its standard
// error) on pipes; `stdinFd`, when not -1, becomes its standard input.
Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
              bool captureErr, int stdinFd = -1) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (captureErr) posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : extraEnv) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& old) { return old.compare(0, name.size(), name) == 0; });
    env.push_back(entry);
  }
  std::vector<std::string> args = argv;
  auto cArgs = CStrings(args);
  auto cEnv = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cArgs[0], &actions, nullptr, cArgs.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return {};
  }
  return {pid, outPipe[0], errPipe[0]};
}

}  // namespace

DemoPlatform::DemoPlatform(const DemoOptions& options) {
  std::vector<std::string> args = {"--drop-after", std::to_string(options.dropAfterSeconds),
                                   "--bitrate", std::to_string(options.bitrateKbps),
                                   "--flaky-after", std::to_string(options.flakyAfterSeconds),
                                   "--live-after", std::to_string(options.liveAfterSeconds),
                                   "--cycle-live", std::to_string(options.cycleLiveSeconds),
                                   "--cycle-off", std::to_string(options.cycleOffSeconds)};
  if (options.chunked) args.push_back("--chunked");
  Start(std::string(LIVEREC_SOURCE_DIR) + "/tools/demo-platform/demo_platform.py", args);
  if (pid_ < 0) ADD_FAILURE() << "the demo platform did not start";
}

DemoPlatform::DemoPlatform(const std::string& script, const std::vector<std::string>& args) {
  Start(script, args);
  if (pid_ < 0) ADD_FAILURE() << script << " did not start";
}

void DemoPlatform::Start(const std::string& script, const std::vector<std::string>& args) {
  char pattern[] = "/tmp/liverec-demo-test-XXXXXX";
  workDir_ = mkdtemp(pattern);
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    const std::string address = LoopbackAddress(attempt);
    std::vector<std::string> argv = {"python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    // The server ends when its standard input closes: at our end, however it comes.
    argv.insert(argv.end(), {"--address", address, "--record-dir", workDir_ + "/sent", "--exit-with-stdin"});
    int stdinPipe[2];
    if (pipe2(stdinPipe, O_CLOEXEC) != 0) break;
    Spawned child = Spawn(argv, {}, false, stdinPipe[0]);
    close(stdinPipe[0]);
    if (child.pid < 0) {
      close(stdinPipe[1]);
      break;
    }
    close(child.err);
    // Read the first line: "READY ..." once it serves; end of output when it failed.
    std::string line;
    char c;
    while (read(child.out, &c, 1) == 1 && c != '\n') line += c;
    close(child.out);
    if (line.rfind("READY", 0) == 0) {
      pid_ = child.pid;
      host_ = address;
      stdinWrite_ = stdinPipe[1];
      readyLine_ = line;
    } else {
      close(stdinPipe[1]);
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
    }
  }
}

DemoPlatform::~DemoPlatform() {
  if (stdinWrite_ >= 0) close(stdinWrite_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(workDir_, ignored);
}

std::string DemoPlatform::ShareLink(const std::string& room) const {
  return "https://" + host_ + "/s/" + room + "/";
}

std::vector<std::string> DemoPlatform::SentFiles() const {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(workDir_ + "/sent", ignored)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool DemoPlatform::Control(const std::string& room, const std::string& action) const {
  return Fetch("/control/" + room + "/" + action).has_value();
}

std::optional<std::string> DemoPlatform::Fetch(const std::string& path) const {
  // The platform's certificate is its own: the request does not check it.
  const ProcessResult result = RunProcess(
      {"python3", "-c",
       "import ssl, sys, urllib.request\n"
       "sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=ssl._create_unverified_context(),"
       " timeout=10).read().decode())\n",
       "https://" + host_ + path});
  if (result.exitCode != 0) return std::nullopt;
  return result.out;
}

SilentListener::SilentListener() {
  // Attempts beyond the demo platform's, so that the two never pick one address.
  for (int attempt = 100; attempt < 105 && fd_ < 0; ++attempt) {
    const std::string address = LoopbackAddress(attempt);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(443);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && listen(fd, 16) == 0) {
      fd_ = fd;
      host_ = address;
    } else {
      close(fd);
    }
  }
  if (fd_ < 0) ADD_FAILURE() << "no loopback address to listen on";
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessResult result;
  const auto start = Clock::now();
  Spawned child = Spawn(argv, options.extraEnv, true);
  if (child.pid < 0) return result;
  bool signalled = options.signalNumber == 0;
  std::optional<Clock::time_point> signalFrom;
  if (!options.signalAfterFirstOutput) signalFrom = start;
  int status = 0;
  bool exited = false;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open = 2;
  while (!exited || open > 0) {
    const auto now = Clock::now();
    if (!signalled && signalFrom && now - *signalFrom >= options.signalAfter) {
      kill(child.pid, options.signalNumber);
      signalled = true;
    }
    if (options.watch && !exited) {
      const int signalNumber = options.watch(result.out, result.err);
      if (signalNumber != 0) kill(child.pid, signalNumber);
    }
    if (!exited && now - start >= options.limit) {
      kill(child.pid, SIGKILL);
      result.timedOut = true;
    }
    poll(fds, 2, 20);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        if (i == 0 && !signalFrom) signalFrom = Clock::now();
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (!exited && waitpid(child.pid, &status, WNOHANG) == child.pid) {
      exited = true;
      result.elapsed = Clock::now() - start;
    }
  }
  if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> WithoutTlsLibraries(const std::string& preload) {
  // The preloaded library comes before AddressSanitizer's runtime, which it must
  // be told to accept.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + preload,
          "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

std::string ProbeStreams(const std::string& path) {
  const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                          "-of", "csv=p=0", path});
  if (probe.exitCode != 0 || !probe.err.empty()) return "";
  std::string kinds;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (!kinds.empty()) kinds += ",";
    kinds += line;
  }
  return kinds;
}

}  // namespace liverec::test
