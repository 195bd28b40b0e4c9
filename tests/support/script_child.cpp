#include "tests/support/script_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace liverec::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Abort(const std::string& who, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", who.c_str(), why.c_str());
  std::abort();
}

}  // namespace

ScriptChild::ScriptChild(const std::string& who, const std::string& scriptPath,
                         const std::vector<std::string>& arguments)
    : who_(who) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) Abort(who_, "pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> words{"python3", scriptPath};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  stdinWrite_ = toChild[1];
  stdoutRead_ = fromChild[0];
  if (spawned != 0) Abort(who_, "python3 could not be started");
}

ScriptChild::~ScriptChild() {
  close(stdinWrite_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  close(stdoutRead_);
}

std::optional<std::string> ScriptChild::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  size_t end = pending_.find('\n');
  while (end == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{stdoutRead_, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(stdoutRead_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(got));
    end = pending_.find('\n');
  }
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

std::string ScriptChild::FirstLine(const std::string& what) {
  const std::optional<std::string> line = ReadLine(std::chrono::seconds(20));
  if (!line) Abort(who_, "no " + what + " line from the script within 20 s");
  return *line;
}

}  // namespace liverec::test
