#pragma once
// A PostgreSQL server of the tests' own: Debian's server binaries run initdb and
// pg_ctl into a scratch folder, listening on a free port of 127.0.0.1 only (and
// on a Unix socket in that folder), with durability switched off for speed. One
// server serves a test binary's process (PostgresServer::Shared()); each test
// takes a fresh database of it (CreateDatabase()).
//
// PostgreSQL refuses to run as root: under root (as in CI) the server's tools run
// as the `postgres` user that Debian's package creates, and the scratch folder
// is theirs. Where the binaries or that user are missing the server is
// unavailable() and the tests skip, saying why; a server that is there but does
// not start is a failure.
//
// The server never outlives the test process: a watcher process started with it
// waits for the end of a pipe that only this process holds, then stops the
// server (pg_ctl stop -m immediate, then SIGKILL) and removes the scratch folder,
// so also a test that crashes or is killed leaves nothing running.
//
// Threads: the tests' main thread.

#include <sys/types.h>

#include <string>

#include "tests/support/files.h"

namespace liverec::test {

class PostgresServer {
 public:
  // Starts a server; see unavailable(), running() and problem().
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The server of this process, started at the first call and stopped at its
  // end.
  static PostgresServer& Shared();

  // The server binaries or the user to run them as are missing: the tests skip.
  bool unavailable() const { return unavailable_; }
  bool running() const { return running_; }
  // Why the server is unavailable or not running, with its tools' output.
  const std::string& problem() const { return problem_; }
  int port() const { return port_; }

  // Makes a new, empty database; its URL, "postgresql://postgres@127.0.0.1:PORT/NAME",
  // or "" (with problem() saying why) when it cannot be made.
  std::string CreateDatabase();

  // Stops the server at once, as a crash or a pulled cable would end it (its
  // clients' connections close), and starts it again later on the same port and
  // data. False, with problem(), when pg_ctl fails.
  bool Stop();
  bool Start();

 private:
  // Runs a server tool (as the server's user under root) with its output in the
  // scratch folder's tool.log; false, with the output in problem_, when it fails
  // or runs past `limitSeconds`.
  bool RunTool(const std::string& tool, const std::vector<std::string>& args, int limitSeconds);
  void StartWatcher();

  TempDir scratch_;                 // declared first: removed after the server has stopped
  std::string binaries_;            // the folder holding initdb, pg_ctl and createdb
  std::vector<std::string> runAs_;  // "runuser -u postgres --" under root
  bool unavailable_ = false;
  bool running_ = false;
  std::string problem_;
  int port_ = 0;
  int databases_ = 0;
  int watcherPipe_ = -1;  // its end closes when this process ends, however it ends
  pid_t watcher_ = -1;
};

}  // namespace liverec::test
