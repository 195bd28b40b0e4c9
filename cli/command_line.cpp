#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "platform/paths.h"
#include "cli/config.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "shell/resolve.h"
#include "cli/toolkit_options.h"
#include "cli/user_folders.h"

namespace liverec {
namespace {

static_assert(kDefaultStallTimeoutSeconds * 1000 == StreamOptions::kDefaultStallLimitMs,
              "the help text and the engine name the same default stall limit");

// How wide the lines listing the config file's keys are, after their indent.
constexpr std::size_t kKeysWidth = 76;

// Where the help text starts on an option's line.
constexpr std::size_t kHelpColumn = 32;

std::string CommandName(Command command) {
  switch (command) {
    case Command::kWindow:
      return "the window";
    case Command::kResolve:
      return "resolve";
    case Command::kRecord:
      return "record";
    case Command::kFix:
      return "fix";
    case Command::kHelp:
      return "--help";
    case Command::kVersion:
      return "--version";
  }
  return {};
}

// A word such as "record" or a mistyped "recrod", which the window takes for a
// command, never for a share link: links hold "://", dots or slashes.
bool IsWord(const std::string& arg) {
  const auto isAlnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (arg.empty() || !isAlnum(arg.front())) return false;
  for (const char c : arg) {
    if (!isAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Whether `arg` is the long option --`key`, alone or as --`key`=VALUE; in the
// second form `inlineValue` receives VALUE.
bool IsLongOption(const std::string& arg, std::string_view key, std::optional<std::string>* inlineValue) {
  if (!arg.starts_with("--") || arg.compare(2, key.size(), key) != 0) return false;
  const std::size_t end = 2 + key.size();
  if (arg.size() == end) return true;
  if (arg[end] != '=') return false;
  *inlineValue = arg.substr(end + 1);
  return true;
}

// The setting that `arg` names ("--KEY", "--KEY=VALUE" or "-S"), with the name
// as typed; nullptr when it names none.
const SettingEntry* FindSettingOption(const std::string& arg, std::string* name,
                                      std::optional<std::string>* inlineValue) {
  for (const SettingEntry& setting : SettingTable()) {
    if (IsLongOption(arg, setting.key, inlineValue)) {
      *name = "--" + std::string(setting.key);
      return &setting;
    }
    if (setting.shortOption != '\0' && arg.size() == 2 && arg[0] == '-' && arg[1] == setting.shortOption) {
      *name = arg;
      return &setting;
    }
  }
  return nullptr;
}

// The value of option `name`: the one after "=", else the next argument.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, std::optional<std::string> inlineValue,
               const std::string& name, std::string* value, std::string* error) {
  if (inlineValue) {
    *value = std::move(*inlineValue);
    return true;
  }
  if (i + 1 >= args.size()) {
    *error = "option " + name + " needs a value";
    return false;
  }
  *value = args[++i];
  return true;
}

bool CheckLinkCount(const CommandLine& result, std::string* error) {
  switch (result.command) {
    case Command::kWindow:
      if (result.links.size() > 1) {
        *error = "unexpected argument " + result.links[1];
        return false;
      }
      return true;
    case Command::kResolve:
      if (result.links.size() != 1) {
        *error = "resolve needs exactly one share link";
        return false;
      }
      return true;
    case Command::kRecord:
      if (result.links.empty()) {
        *error = "record needs a share link";
        return false;
      }
      if (result.links.size() > static_cast<std::size_t>(kPoolSize)) {
        *error = "record takes at most " + std::to_string(kPoolSize) + " share links";
        return false;
      }
      return true;
    case Command::kFix:
      if (result.links.empty()) {
        *error = "fix needs an FLV file";
        return false;
      }
      return true;
    case Command::kHelp:
    case Command::kVersion:
      return true;
  }
  return true;
}

// The options without a value that are no settings: what a run does rather than
// how it does it (--no-reconnect is the short form of the setting --reconnect no).
struct Flag {
  std::string_view name;  // the long option without "--"
  char shortOption;       // '\0', or the letter of its one-letter form ("-q")
  unsigned commands;      // CommandBits
  std::string_view help;
  void (*apply)(CommandLine& commandLine);
};

constexpr std::array kFlags = {
    Flag{"no-reconnect", '\0', kForWindow | kForRecord, "the same as --reconnect no",
         [](CommandLine& commandLine) { commandLine.reconnect = false; }},
    Flag{"wait", '\0', kForRecord, "record: wait for a room to go live, then record",
         [](CommandLine& commandLine) {
           if (commandLine.waitMode == WaitMode::kNone) commandLine.waitMode = WaitMode::kUntilLive;
         }},
    Flag{"monitor", '\0', kForRecord, "record: every live of the rooms, until stopped",
         [](CommandLine& commandLine) { commandLine.waitMode = WaitMode::kMonitor; }},
    Flag{"json", '\0', kForRecord, "record: JSON events on standard output",
         [](CommandLine& commandLine) { commandLine.output = OutputStyle::kJson; }},
    Flag{"quiet", 'q', kForRecord, "record: print only each new file's path",
         [](CommandLine& commandLine) { commandLine.output = OutputStyle::kQuiet; }},
    Flag{"in-place", '\0', kForFix, "fix: replace each file once its repair is checked",
         [](CommandLine& commandLine) { commandLine.inPlace = true; }},
    Flag{"verbose", 'v', kForWindow | kForResolve | kForRecord | kForFix, "the diagnostic log on standard error",
         [](CommandLine& commandLine) { commandLine.verbose = true; }},
};

const Flag* FindFlag(const std::string& arg) {
  for (const Flag& flag : kFlags) {
    if (arg.starts_with("--") && std::string_view(arg).substr(2) == flag.name) return &flag;
    if (flag.shortOption != '\0' && arg.size() == 2 && arg[0] == '-' && arg[1] == flag.shortOption) return &flag;
  }
  return nullptr;
}

void AddOptionLine(std::string& text, const std::string& names, std::string_view help) {
  std::string line = "  " + names;
  line.resize(std::max(kHelpColumn, line.size() + 2), ' ');
  text += line;
  text += help;
  text += '\n';
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, const Settings& base,
                                            std::string* error) {
  CommandLine result;
  static_cast<Settings&>(result) = base;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "resolve") {
    result.command = Command::kResolve;
    ++i;
  } else if (!args.empty() && args[0] == "record") {
    result.command = Command::kRecord;
    ++i;
  } else if (!args.empty() && args[0] == "fix") {
    result.command = Command::kFix;
    ++i;
  }
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!optionsEnded && result.command == Command::kWindow && IsWord(arg)) {
        *error = arg == "resolve" || arg == "record" || arg == "fix" ? "the command " + arg + " must come first"
                                                     : "unknown command " + arg;
        return std::nullopt;
      }
      result.links.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      result.command = arg == "--version" ? Command::kVersion : Command::kHelp;
      return result;
    }
    std::optional<std::string> inlineValue;
    if (IsLongOption(arg, "config", &inlineValue)) {
      if (!TakeValue(args, i, std::move(inlineValue), "--config", &result.configFile, error)) {
        return std::nullopt;
      }
      if (result.configFile.empty()) {
        *error = "--config needs a file";
        return std::nullopt;
      }
      continue;
    }
    if (const Flag* flag = FindFlag(arg)) {
      if (!CommandAccepts(flag->commands, result.command)) {
        *error = arg + " is no option of " + CommandName(result.command);
        return std::nullopt;
      }
      const OutputStyle before = result.output;
      flag->apply(result);
      if (before != OutputStyle::kText && result.output != before) {
        *error = "--json and --quiet exclude each other";
        return std::nullopt;
      }
      continue;
    }
    std::string name;
    if (const SettingEntry* setting = FindSettingOption(arg, &name, &inlineValue)) {
      if (!AcceptsSetting(*setting, result.command)) {
        *error = name + " is no option of " + CommandName(result.command);
        return std::nullopt;
      }
      std::string value = "yes";  // a flag's, given alone
      std::string reason;
      const bool flag = setting->valueName.empty();
      if (flag && inlineValue) {
        *error = name + " takes no value";
        return std::nullopt;
      }
      if (!flag && !TakeValue(args, i, std::move(inlineValue), name, &value, error)) return std::nullopt;
      if (!setting->read(value, result, &reason)) {
        *error = name + " " + reason;
        return std::nullopt;
      }
      continue;
    }
    bool valueIncluded = false;
    if (const ToolkitOption* option = FindToolkitOption(arg, &valueIncluded)) {
      if (result.command != Command::kWindow) {
        *error = arg + " is an option of the window only";
        return std::nullopt;
      }
      result.toolkitArguments.push_back(arg);
      if (option->value != ToolkitOption::Value::kNone && !valueIncluded) {
        if (i + 1 >= args.size()) {
          *error = "option " + arg + " needs a value";
          return std::nullopt;
        }
        result.toolkitArguments.push_back(args[++i]);
      }
      continue;
    }
    *error = "unknown option " + arg;
    return std::nullopt;
  }
  if (!CheckLinkCount(result, error)) return std::nullopt;
  if (result.remuxDelete && !result.remuxMp4) {
    *error = "--remux-delete needs --remux mp4";
    return std::nullopt;
  }
  return result;
}

std::optional<CommandLine> ReadInvocation(const std::vector<std::string>& args, std::string* error) {
  // The first reading finds --config (and any usage error); the second puts the
  // command line over what the file says.
  const std::optional<CommandLine> first = ParseCommandLine(args, Settings{}, error);
  if (!first || first->command == Command::kHelp || first->command == Command::kVersion) return first;
  Settings fromFile;
  const bool named = !first->configFile.empty();
  if (!LoadConfigFile(named ? first->configFile : DefaultConfigFile(),
                      named ? ConfigPresence::kRequired : ConfigPresence::kOptional, &fromFile, error)) {
    return std::nullopt;
  }
  return ParseCommandLine(args, fromFile, error);
}

std::string HelpText() {
  std::string text =
      "usage: liverec [OPTION]... [LINK]          open the window, LINK in its share-link box\n"
      "       liverec resolve [OPTION]... LINK    print the pull URL of a share link\n"
      "       liverec record [OPTION]... LINK...  record up to 50 live streams, no window\n"
      "       liverec fix [--in-place] FILE...    repair FLV files: from 0, with index\n"
      "\n"
      "options:\n";
  AddOptionLine(text, "-h, --help", "print this help and exit");
  AddOptionLine(text, "    --version", "print the version and exit");
  AddOptionLine(text, "    --config FILE", "read the settings from FILE (see below)");
  std::string keys;
  for (const SettingEntry& setting : SettingTable()) {
    const std::string value = setting.valueName.empty() ? "" : " " + std::string(setting.valueName);
    const std::string longName = "--" + std::string(setting.key) + value;
    const std::string shortName =
        setting.shortOption != '\0' ? std::string("-") + setting.shortOption + ", " : "    ";
    AddOptionLine(text, shortName + longName, setting.help);
    // The keys' lines stay within 80 columns.
    const std::size_t lineStart = keys.rfind('\n') == std::string::npos ? 0 : keys.rfind('\n') + 1;
    if (!keys.empty()) keys += keys.size() - lineStart + setting.key.size() + 4 > kKeysWidth ? ",\n  " : ", ";
    keys += setting.key;
  }
  for (const Flag& flag : kFlags) {
    const std::string shortName = flag.shortOption != '\0' ? std::string("-") + flag.shortOption + ", " : "    ";
    AddOptionLine(text, shortName + "--" + std::string(flag.name), flag.help);
  }
  text += "\nQt's options for the window (also with two dashes):\n";
  for (const ToolkitOption& option : ToolkitOptions()) {
    const std::string valueName = option.valueName.empty() ? "" : " " + std::string(option.valueName);
    AddOptionLine(text, "-" + std::string(option.name) + valueName, option.help);
  }
  text +=
      "\n"
      "Without -o, the window records into the program's folder when it may write\n"
      "there, else into ~/Videos/liverec (the desktop's videos folder); record\n"
      "records into the current folder.\n"
      "\n"
      "The config file ~/.config/liverec/config ($XDG_CONFIG_HOME/liverec/config)\n"
      "holds KEY=VALUE lines with these keys, named like the options:\n";
  text += "  " + keys + "\n";
  text +=
      "Lines starting with # are comments; a flag is KEY=yes or KEY=no. The command\n"
      "line wins over the file.\n"
      "\n"
      "A split recording goes on in NAME.part002.flv, NAME.part003.flv, ...; each\n"
      "part begins with a keyframe and plays on its own. With --remux mp4 each file\n"
      "is remuxed to NAME.mp4 beside it once it is complete, while recording goes on.\n"
      "With --index yes (the default) each file starts at 0 with its timestamps made\n"
      "continuous and gets its duration and keyframe index when it ends, so players\n"
      "show its length and seek at once; --index no keeps exactly the bytes the\n"
      "stream sent. liverec fix does the same to files recorded before, writing\n"
      "NAME.fixed.flv beside each (a cut last tag left out).\n"
      "\n"
      "A recording whose connection ends while the room is live resolves its link\n"
      "again and records on into a new file, after 1 s, then 2, 4, ... up to 60 s\n"
      "between tries; it ends when the share page says the live has ended, or after\n"
      "10 minutes without a stream. record prints a line per event on standard error.\n"
      "--duration counts from each recording's first file, reconnects included.\n"
      "\n"
      "record --json writes one JSON object a line, each with an \"event\": started,\n"
      "part, progress, reconnecting, waiting, ended, failed, remuxed, remux_failed\n"
      "(README.md lists their keys; progress has bytes, seconds and kbps). Up to 4\n"
      "recordings running show their progress each, more show one sum.\n"
      "\n"
      "--name takes {room} (room id), {ts} (13-digit milliseconds), {date}\n"
      "(YYYYMMDD), {time} (HHMMSS) and {title} (the room's title); a name that is\n"
      "taken gets -2, -3, ...; / and control characters become _.\n"
      "\n"
      "Exit codes: 0 done, 1 usage error, 2 the live has ended, 3 no pull URL,\n"
      "4 the stream could not be started, 5 the TLS libraries are missing,\n"
      "6 a recording failed: a write failed (a full disk), it found no stream for\n"
      "10 minutes while reconnecting, or with --no-reconnect its connection broke or\n"
      "stalled or its framing broke (a stream the server ends, --duration, Ctrl-C\n"
      "and SIGTERM end a recording without failing it), 7 no recording file could\n"
      "be written in the folder, 8 record: a remux to MP4 failed (its FLV is kept),\n"
      "130 Ctrl-C or SIGTERM while resolving, before anything was recorded. With\n"
      "--wait or --monitor a room that is not live is waited for (no 2 or 3): 0 once\n"
      "something was recorded, also when stopped by Ctrl-C or SIGTERM; 130 stopped\n"
      "before anything was recorded; 4 a live gave no stream for 10 minutes and\n"
      "nothing was recorded. fix: 9 when a file could not be repaired (the others\n"
      "still are; a file that is no FLV is refused and nothing is written).\n";
  return text;
}

std::string UsageHint() { return "Try 'liverec --help' for more information.\n"; }

bool ApplyOptions(const CommandLine& commandLine) {
  if (commandLine.verbose) SetLogLevel(LogLevel::kDebug);
  SetRoomInfoHost(commandLine.apiHost);
  TaskOptions options;
  options.reconnect = commandLine.reconnect;
  options.poll = std::chrono::seconds(commandLine.pollSeconds);
  SetDefaultTaskOptions(options);
  if (commandLine.command != Command::kWindow && commandLine.command != Command::kRecord) return true;
  const std::string folder = commandLine.outputDirectory.empty() ? DefaultRecordingFolder(commandLine.command)
                                                                 : commandLine.outputDirectory;
  if (folder.empty()) {
    std::fprintf(stderr, "liverec: the current folder no longer exists; name a folder with -o\n");
    return false;
  }
  SetRecordingDirectory(folder);
  // At least a millisecond: a limit of 0 would mean none.
  SetStallLimit(static_cast<int>(
      std::clamp(std::ceil(commandLine.stallTimeoutSeconds * 1000), 1.0, static_cast<double>(INT_MAX))));
  constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
  SetNameTemplate(commandLine.nameTemplate);
  SetSplitLimits({static_cast<std::int64_t>(commandLine.splitSeconds * 1000),
                  static_cast<std::int64_t>(commandLine.splitMegabytes * kBytesPerMegabyte)});
  SetFileForm(commandLine.index ? FlvFileForm::kSeekable : FlvFileForm::kAsSent);
  SetRemuxPlan({commandLine.remuxMp4, commandLine.remuxDelete ? SourceAfterRemux::kDeleteWhenChecked
                                                                : SourceAfterRemux::kKeep});
  if (!CreateDirectories(folder)) {
    std::fprintf(stderr, "liverec: cannot create the folder %s\n", folder.c_str());
    return false;
  }
  return true;
}

}  // namespace liverec
