#pragma once
// The program's command line:
//
//   liverec [--api-host HOST] [-o DIR] [LINK]               the window (LINK fills
//                                                           the share-link box)
//   liverec resolve [--api-host HOST] LINK                  prints the pull URL
//   liverec record [--api-host HOST] [-o DIR] [--duration SECONDS] LINK...
//                                                           records without a window
//
// Parsing is pure; ApplyOptions applies a parsed command line at start-up;
// shell/headless.h runs the two headless commands.

#include <optional>
#include <string>
#include <vector>

namespace liverec {

// Exit codes of the headless commands.
enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kLiveEnded = 2,
  kNoStreamUrl = 3,
  kStreamNotStarted = 4,
  kTlsLibrariesMissing = 5,
  kRecordingFailed = 6,    // a recording died: its connection broke or stalled, a write
                           // failed (a full disk) or its framing broke
  kFolderNotWritable = 7,  // no recording file could be made or written in the folder
  kInterrupted = 130,  // Ctrl-C or SIGTERM before a result: 128 + SIGINT, as shells say
};

struct CommandLine {
  enum class Command { kWindow, kResolve, kRecord };
  Command command = Command::kWindow;
  std::string apiHost;                 // empty: the built-in room-information host
  std::string outputDirectory;         // empty: the program's directory
  double durationSeconds = 0;          // record only; 0: until the stream ends or a signal
  std::vector<std::string> links;      // window: at most one; resolve: exactly one;
                                       // record: one to 50
};

// Parses the arguments after the program name. On a usage error returns nullopt
// and writes a one-line reason to `error`.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string* error);

// The usage text printed with a usage error (UTF-8, ends with a newline).
std::string UsageText();

// Sets the room-information host and the recordings' folder of a parsed command
// line, creating the folder when it is missing. False, with a message on standard
// error, when the folder cannot be created. Start-up only.
bool ApplyOptions(const CommandLine& commandLine);

}  // namespace liverec
