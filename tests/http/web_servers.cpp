#include "web_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace liverec::test {
namespace {

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "test servers: %s\n", why.c_str());
  std::abort();
}

// Reads the script's first stdout line, waiting at most 20 s.
std::string ReadFirstLine(int fd) {
  std::string line;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 20000) != 1) Abort("no ports line from the script");
    char byte = 0;
    if (read(fd, &byte, 1) != 1) Abort("script ended before printing its ports");
    if (byte == '\n') return line;
    line += byte;
  }
}

}  // namespace

TestServers::TestServers() {
  char dirTemplate[] = "/tmp/liverec-http-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) Abort("mkdtemp failed");
  workDir_ = dirTemplate;

  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) Abort("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::string script = std::string(LIVEREC_TESTS_DIR) + "/web_test_servers.py";
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(workDir_.c_str()), nullptr};
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) Abort("python3 could not be started");
  stdinWrite_ = toChild[1];

  const std::string line = ReadFirstLine(fromChild[0]);
  close(fromChild[0]);
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) ports_[word.substr(0, equals)] = std::atoi(word.c_str() + equals + 1);
  }
}

TestServers::~TestServers() {
  close(stdinWrite_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(workDir_, ignored);
}

int TestServers::Port(const std::string& name) const {
  const auto found = ports_.find(name);
  if (found == ports_.end()) Abort("no server named " + name);
  return found->second;
}

std::string TestServers::Url(const std::string& scheme, const std::string& server,
                             const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(Port(server)) + path;
}

std::set<std::string> OpenDescriptors() {
  std::set<std::string> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.starts_with("/proc/")) continue;  // the listing's own descriptor
    descriptors.insert(entry.path().filename().string() + " -> " + target);
  }
  return descriptors;
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace liverec::test
