#pragma once
// Test helpers for end-to-end tests: the demo platform (tools/demo-platform) run as
// a child process on a loopback address of its own, child processes with captured
// output, and checks of recorded FLV files. Temporary folders and whole-file reads
// come from tests/support.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace liverec::test {

struct DemoOptions {
  int dropAfterSeconds = 8;   // when room "drop" ends its stream
  int bitrateKbps = 400;      // bitrate of the generated sample
  bool chunked = false;       // send streams with chunked transfer encoding
  double flakyAfterSeconds = 6;   // when each stream of room "flaky" is cut
  double liveAfterSeconds = 20;   // when room "later" goes live by itself
  double cycleLiveSeconds = 20;   // how long each live of room "cycle" lasts
  double cycleOffSeconds = 10;    // the pause between them
};

class DemoPlatform {
 public:
  // Starts the demo platform on a free 127.x.y.z address, port 443, recording what
  // it sends on each stream connection, and waits for its ready line. Fails the
  // test (fatally) when it does not start.
  explicit DemoPlatform(const DemoOptions& options = {});
  // Another server script that keeps the demo platform's conventions: it takes
  // --address, --record-dir and --exit-with-stdin after `args`, serves port 443 of
  // the address and prints a line starting with "READY" (kept as readyLine()).
  DemoPlatform(const std::string& script, const std::vector<std::string>& args);
  ~DemoPlatform();
  DemoPlatform(const DemoPlatform&) = delete;
  DemoPlatform& operator=(const DemoPlatform&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& readyLine() const { return readyLine_; }
  const std::string& host() const { return host_; }
  // "https://<host>/s/<room>/"
  std::string ShareLink(const std::string& room) const;
  // The files holding what was sent on each stream connection, in connection order.
  std::vector<std::string> SentFiles() const;
  // Sets a room's state: "live", "end" (the live ends and its streams with it),
  // "cut" (its stream connections are cut) or "auto". True when the platform
  // took it.
  bool Control(const std::string& room, const std::string& action) const;
  // The body of a GET of `path` on the platform ("/control/requests", say);
  // nullopt when it failed.
  std::optional<std::string> Fetch(const std::string& path) const;

 private:
  void Start(const std::string& script, const std::vector<std::string>& args);

  pid_t pid_ = -1;
  int stdinWrite_ = -1;  // the platform's standard input; it ends when this closes
  std::string host_;
  std::string workDir_;
  std::string readyLine_;
};

// A TCP listener on a free loopback address, port 443, that never accepts: the
// kernel completes each connection, and a TLS handshake with it runs into the
// client's time limit.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  const std::string& host() const { return host_; }

 private:
  int fd_ = -1;
  std::string host_;
};

struct ProcessResult {
  int exitCode = -1;        // -1 when it was killed by a signal or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};
};

struct RunOptions {
  std::vector<std::string> extraEnv;                  // "NAME=value", replacing ours
  std::chrono::seconds limit = std::chrono::seconds(120);  // then the child is killed
  int signalNumber = 0;                               // sent once after signalAfter
  std::chrono::milliseconds signalAfter{0};
  // Counts signalAfter from the child's first output on standard output instead of
  // from its start, so that a slow start (a loaded machine, a sanitizer) cannot
  // make the signal arrive before the child has begun what the test signals.
  bool signalAfterFirstOutput = false;
  // Called every few milliseconds while the child runs, with what it has printed
  // so far; it may act on the world (a demo platform's room) and returns a signal
  // to send to the child now, or 0.
  std::function<int(const std::string& out, const std::string& err)> watch;
};

// Runs `argv` and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Environment entries that make the TLS libraries impossible to load in a child
// (`preload` is the no_tls_libraries library), keeping the sanitizers' options.
std::vector<std::string> WithoutTlsLibraries(const std::string& preload);

// The stream kinds ffprobe finds in a file ("h264,aac"), or "" when ffprobe
// rejects it.
std::string ProbeStreams(const std::string& path);

}  // namespace liverec::test
