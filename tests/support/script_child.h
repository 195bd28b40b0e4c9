#pragma once
// A Python script of the tests run as a child process for the lifetime of a
// ScriptChild object, its standard input and output on pipes: the script ends
// when its input closes (or on SIGTERM), and reports on its output one line at
// a time (a first line with its ports, then what it saw).
//
// Threads: one test thread owns the object.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace liverec::test {

class ScriptChild {
 public:
  // Starts `python3 <scriptPath> <arguments...>`; aborts the test program,
  // saying why under `who`, when it cannot be started.
  ScriptChild(const std::string& who, const std::string& scriptPath, const std::vector<std::string>& arguments);
  // Closes its standard input, terminates it and waits for it.
  ~ScriptChild();
  ScriptChild(const ScriptChild&) = delete;
  ScriptChild& operator=(const ScriptChild&) = delete;

  // The next line of its output without the line feed, waiting at most
  // `timeout`; nullopt when none came in time or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // ReadLine, or the test program ends with `what` when no line came.
  std::string FirstLine(const std::string& what);

 private:
  const std::string who_;
  pid_t pid_ = -1;
  int stdinWrite_ = -1;  // closing it tells the script to exit
  int stdoutRead_ = -1;
  std::string pending_;  // bytes read past the last complete line
};

}  // namespace liverec::test
