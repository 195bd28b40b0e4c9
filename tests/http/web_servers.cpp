/*
 * Runs the web_test_servers.py script as a child process with a fresh temporary directory as its
 * argument, and turns the text that script_.FirstLine("ports") returns into a map from server name
 * to port. Port and Url read that map, so they are valid from the end of the constructor onwards.
 * OpenDescriptors and ThreadCount take snapshots of this process from /proc.
 */
#include "web_servers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace liverec::test {

TestServers::TestServers()
    : script_("test servers", std::string(LIVEREC_TESTS_DIR) + "/web_test_servers.py", {workDir_.path()}) {
  // The text is split on whitespace into name=port words, e.g. "http=8080 proxy=8081" gives
  // ports_["http"] = 8080; words without '=' are skipped, a repeated name keeps its last port, and
  // atoi gives 0 for a port that is not a number.
  std::istringstream words(script_.FirstLine("ports"));
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) ports_[word.substr(0, equals)] = std::atoi(word.c_str() + equals + 1);
  }
}

int TestServers::Port(const std::string& name) const {
  const auto found = ports_.find(name);
  if (found == ports_.end()) {
    std::fprintf(stderr, "test servers: no server named %s\n", name.c_str());
    // An unknown name ends the test program instead of returning some port, so no test connects to
    // a made-up address.
    std::abort();
  }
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
  // /proc/self/task has one entry per thread of the process, so the entry count is the thread
  // count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace liverec::test
