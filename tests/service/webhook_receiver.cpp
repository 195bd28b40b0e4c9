#include "webhook_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace liverec::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "webhook receiver: %s\n", why.c_str());
  std::abort();
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

}  // namespace

WebhookReceiver::WebhookReceiver(const std::string& secret) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) Abort("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::string script = std::string(LIVEREC_TESTS_DIR) + "/webhook_receiver.py";
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(secret.c_str()), nullptr};
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  stdinWrite_ = toChild[1];
  stdoutRead_ = fromChild[0];
  if (spawned != 0) Abort("python3 could not be started");

  // The first line is "port=N"; Next's line reader serves it too.
  const std::optional<ReceivedWebhook> first = Next(std::chrono::seconds(20));
  if (!first || !first->path.starts_with("port=")) Abort("no port line from the script");
  port_ = std::atoi(first->path.c_str() + 5);
}

WebhookReceiver::~WebhookReceiver() {
  close(stdinWrite_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  close(stdoutRead_);
}

std::string WebhookReceiver::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<ReceivedWebhook> WebhookReceiver::Next(std::chrono::milliseconds timeout) {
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
  const std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  const std::vector<std::string> fields = SplitTabs(line);
  ReceivedWebhook request;
  request.path = fields.at(0);
  if (fields.size() == 6) {
    request.seconds = std::stod(fields[1]);
    request.contentType = fields[2];
    request.signature = fields[3];
    request.expectedSignature = fields[4];
    request.body = FromHex(fields[5]);
  }
  return request;
}

}  // namespace liverec::test
