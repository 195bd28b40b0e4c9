/*
 * Turns the arguments after the program name into a CommandLine, checks them, and applies a parsed
 * one at start-up. ParseCommandLine makes one pass: an optional command word, then options and
 * links. Which options it accepts depends on the command. After the loop, it checks how many links
 * the command takes. ApplyOptions passes the host, the folder and the task options to their
 * setters, then makes the folder. UsageText is the help printed with a usage error.
 */
#include "shell/command_line.h"

#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"
#include "shell/recording.h"
#include "shell/resolve.h"

namespace liverec {
namespace {

// Reads an option's value either from the same argument after "NAME=" or from the next argument,
// moving `i` past it. The next argument is taken as it is, even one that starts with a dash:
// "--api-host -o" gives the host "-o". On failure, `error` gets the one-line reason.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
               std::string* value, std::string* error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
    *value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    *value = args[++i];
  } else {
    *error = "option " + name + " needs a value";
    return false;
  }
  // "NAME=" with nothing after it, and an empty next argument, are refused like a missing value.
  if (value->empty()) {
    *error = "option " + name + " needs a value";
    return false;
  }
  return true;
}

// Matches the bare option or its "NAME=value" form; rfind at position 0 is a prefix test.
bool IsOption(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

}  // namespace

std::string UsageText() {
  return "usage:\n"
         "  liverec [--api-host HOST] [-o DIR] [--no-reconnect] [--poll SECONDS] [LINK]\n"
         "      opens the window, with LINK in its share-link box; recordings go to DIR\n"
         "      (default: the program's folder)\n"
         "  liverec resolve [--api-host HOST] LINK\n"
         "      prints the pull URL of a share link\n"
         "  liverec record [--api-host HOST] [-o DIR] [--duration SECONDS] [--no-reconnect]\n"
         "                 [--wait | --monitor] [--poll SECONDS] LINK...\n"
         "      records the live streams of the share links into DIR, printing each file's\n"
         "      path and then a progress line, and each event on standard error; ends\n"
         "      after SECONDS of recording, on Ctrl-C or SIGTERM, or when every live has\n"
         "      ended\n"
         "options:\n"
         "  --api-host HOST   host of the room-information interface\n"
         "  --no-reconnect    end a recording when its connection ends, instead of\n"
         "                    resolving the link again and recording on into a new file\n"
         "                    while the room is live\n"
         "  --wait            when a room is not live, wait for its live, then record it\n"
         "  --monitor         record every live of the rooms until stopped\n"
         "  --poll SECONDS    check a room that is not live every SECONDS (default 30)\n"
         "exit codes of resolve and record:\n"
         "  0 done, 1 usage error, 2 the live has ended, 3 no pull URL,\n"
         "  4 the stream could not be started, 5 the TLS libraries are missing,\n"
         "  130 Ctrl-C or SIGTERM while resolving, before anything was recorded\n"
         "  with --wait or --monitor: 0 once something was recorded (also when stopped by\n"
         "  Ctrl-C or SIGTERM), 130 when stopped before anything was recorded, 4 when a\n"
         "  live never gave a stream, 5 the TLS libraries are missing\n";
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string* error) {
  CommandLine result;
  std::size_t i = 0;
  // Only an exact first word selects resolve or record. Anything else leaves the window command
  // and is parsed below as an option or a link.
  if (!args.empty() && args[0] == "resolve") {
    result.command = CommandLine::Command::kResolve;
    ++i;
  } else if (!args.empty() && args[0] == "record") {
    result.command = CommandLine::Command::kRecord;
    ++i;
  }
  const bool record = result.command == CommandLine::Command::kRecord;
  const bool window = result.command == CommandLine::Command::kWindow;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (IsOption(arg, "--api-host")) {
      if (!TakeValue(args, i, "--api-host", &result.apiHost, error)) return std::nullopt;
    } else if ((record || window) && IsOption(arg, "-o")) {
      if (!TakeValue(args, i, "-o", &result.outputDirectory, error)) return std::nullopt;
    } else if (record && IsOption(arg, "--duration")) {
      if (!TakeValue(args, i, "--duration", &value, error)) return std::nullopt;
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // The whole text must be a number. `!(seconds > 0)` rejects zero, negatives and NaN. The
      // upper limit also rejects "inf", which strtod accepts.
      if (end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 1e9) {
        *error = "--duration needs a positive number of seconds, not \"" + value + "\"";
        return std::nullopt;
      }
      result.durationSeconds = seconds;
    } else if ((record || window) && arg == "--no-reconnect") {
      result.reconnect = false;
    } else if (record && arg == "--wait") {
      // --wait never lowers --monitor, so "--monitor --wait" and "--wait --monitor" both end in
      // monitor mode.
      if (result.waitMode == WaitMode::kNone) result.waitMode = WaitMode::kUntilLive;
    } else if (record && arg == "--monitor") {
      result.waitMode = WaitMode::kMonitor;
    } else if ((record || window) && IsOption(arg, "--poll")) {
      if (!TakeValue(args, i, "--poll", &value, error)) return std::nullopt;
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      // Base 10 and the whole text, so "5s", "0x10" and "0" are all refused.
      if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 86400) {
        *error = "--poll needs a whole number of seconds from 1 to 86400, not \"" + value + "\"";
        return std::nullopt;
      }
      result.pollSeconds = static_cast<int>(seconds);
    } else if (arg == "--") {
      for (++i; i < args.size(); ++i) result.links.push_back(args[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else {
      result.links.push_back(arg);
    }
  }
  // The link counts are checked only after every argument is read, so an unknown option is
  // reported before a wrong number of links.
  switch (result.command) {
    case CommandLine::Command::kWindow:
      if (result.links.size() > 1) {
        *error = "unexpected argument " + result.links[1];
        return std::nullopt;
      }
      break;
    case CommandLine::Command::kResolve:
      if (result.links.size() != 1) {
        *error = "resolve needs exactly one share link";
        return std::nullopt;
      }
      break;
    case CommandLine::Command::kRecord:
      if (result.links.empty()) {
        *error = "record needs a share link";
        return std::nullopt;
      }
      if (result.links.size() > static_cast<std::size_t>(kPoolSize)) {
        *error = "record takes at most " + std::to_string(kPoolSize) + " share links";
        return std::nullopt;
      }
      break;
  }
  return result;
}

// The host, the folder and the task options are set before the folder is made, so they stay set
// even when this returns false. An empty directory skips the creation.
bool ApplyOptions(const CommandLine& commandLine) {
  SetRoomInfoHost(commandLine.apiHost);
  SetRecordingDirectory(commandLine.outputDirectory);
  TaskOptions options;
  options.reconnect = commandLine.reconnect;
  options.poll = std::chrono::seconds(commandLine.pollSeconds);
  SetDefaultTaskOptions(options);
  if (!commandLine.outputDirectory.empty() && !CreateDirectories(commandLine.outputDirectory)) {
    std::fprintf(stderr, "liverec: cannot create the folder %s\n", commandLine.outputDirectory.c_str());
    return false;
  }
  return true;
}

}  // namespace liverec
