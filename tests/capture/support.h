#pragma once
// Helpers of the capture tests: server processes started by a test, conversation
// files, and counts of the process's threads and descriptors. Temporary folders and
// whole-file reads come from tests/support.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_error.h"
#include "tests/support/files.h"

namespace liverec {

// Failures and ends print as their texts in test messages.
void PrintTo(CaptureError error, std::ostream* out);
void PrintTo(RecordingEnd end, std::ostream* out);

}  // namespace liverec

namespace liverec::test {

// Folder of the capture tests' own files (servers, fixtures, certificates).
std::string CaptureTestsDir();

// 127.0.5.`host`: the loopback addresses of the capture and recorder tests, each
// server on its own so that tests can run side by side on port 443. Taken: 9 (no
// server), 10-39 the downloader's conversations, 40-45 the downloader, 50-55
// connections, 60-61 real servers, 70-71 receive loops, 80-82 split and seekable
// files, 90-96 the recorder.
std::string LoopbackAddress(int host);

// The program's client certificate and key (resources/), which the connection
// tests present to servers that ask for one.
std::string ClientCertificatePath();
std::string ClientKeyPath();

// Waits until `condition` holds, looking every 5 ms, for at most `limit`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Points $XDG_DATA_HOME at a folder of this test process, so that the credential
// files that every downloader writes are not shared with other test processes.
void UsePrivateDataHome();

// A child process started by a test; ended (SIGTERM, then SIGKILL) when the object
// goes away.
class ChildProcess {
 public:
  // Starts `argv`; its standard output is readable through WaitForLine, its error
  // output goes to `error_path` (or is dropped when empty).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& error_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads the child's output until a line equal to `line` comes; false when the
  // output ends or the time runs out first.
  bool WaitForLine(std::string_view line, std::chrono::milliseconds limit);
  // Waits for the child to end by itself; its exit status, or -1 after the limit.
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

// The TLS test server (tls_server.py) on LoopbackAddress(host):443, playing
// `conversation` and recording what it saw into `record_dir`.
class TestServer {
 public:
  TestServer(int host, const std::string& conversation, const std::string& record_dir);
  // The same with the conversation given as text, kept in `dir`, which also takes
  // the records.
  TestServer(int host, const TempDir& dir, std::string_view conversation_text);
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  ChildProcess process_;
  bool ready_ = false;
};

// True once something listens on address:port (tried until the limit).
bool WaitForListener(const std::string& address, int port, std::chrono::milliseconds limit);

bool FileExists(const std::string& path);

// The escapes of conversation files: \r \n \t \\ and \xHH.
std::string Unescape(std::string_view text);
// The test pattern: `count` bytes, byte i being i % 251.
std::string Pattern(std::size_t count);

// Entries of /proc/self/task and /proc/self/fd.
int CountThreads();
int CountDescriptors();

}  // namespace liverec::test
