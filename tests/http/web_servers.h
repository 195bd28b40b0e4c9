#pragma once
// Test helpers: the loopback servers of web_test_servers.py, run as a child
// process for the lifetime of a TestServers object, and snapshots of this
// process's open descriptors and threads.

#include <map>
#include <set>
#include <string>

#include "tests/support/files.h"
#include "tests/support/script_child.h"

namespace liverec::test {

class TestServers {
 public:
  // Starts the servers (certificates go to a fresh temporary directory) and waits
  // until they listen. Aborts the test program when they do not start.
  TestServers();
  TestServers(const TestServers&) = delete;
  TestServers& operator=(const TestServers&) = delete;

  // Port of a server by its name in the script ("http", "https_self", "proxy", ...).
  int Port(const std::string& name) const;
  // "http://127.0.0.1:<port of http>" + path, and the same for any server and scheme.
  std::string Url(const std::string& path) const { return Url("http", "http", path); }
  std::string Url(const std::string& scheme, const std::string& server, const std::string& path) const;

 private:
  TempDir workDir_;     // the certificates; removed once the script has ended
  ScriptChild script_;  // declared after workDir_, so it ends first
  std::map<std::string, int> ports_;
};

// "fd -> target" for every open descriptor of this process (the listing's own
// descriptor left out).
std::set<std::string> OpenDescriptors();
// Number of threads of this process.
int ThreadCount();

}  // namespace liverec::test
