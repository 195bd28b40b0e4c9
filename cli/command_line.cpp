/*
 * Turns the program's arguments into a CommandLine. It first finds the command words at the front,
 * then tries each further argument in turn as the end of options, help or version, --config, an
 * entry of kFlags, a setting of SettingTable, or a toolkit option; anything not starting with '-'
 * is collected as a link. ReadInvocation parses twice, first to find --config and then over the
 * settings that file gives, so the command line wins over the file. The help text is built from
 * the same tables. TaskOptionsOf and ApplyOptions turn the finished settings into process-wide
 * task defaults and create the recording folder.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "platform/paths.h"
#include "cli/config.h"
#include "shell/recording.h"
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

// The commands that are words on the command line, each with its name in
// messages. A new command is a row here (and a value of Command).
struct CommandWords {
  Command command;
  std::string_view first;   // "rooms"
  std::string_view second;  // "add"; empty for a one-word command
};

// Rows sharing a first word are searched in this order, and FindCommand lists their second words
// in it when none matches: "rooms show" gives "rooms needs one of add, list, remove, not show".
constexpr std::array kCommandWords = {
    CommandWords{Command::kResolve, "resolve", ""},
    CommandWords{Command::kRecord, "record", ""},
    CommandWords{Command::kRoomsAdd, "rooms", "add"},
    CommandWords{Command::kRoomsList, "rooms", "list"},
    CommandWords{Command::kRoomsRemove, "rooms", "remove"},
    CommandWords{Command::kRecordings, "recordings", ""},
    CommandWords{Command::kNodes, "nodes", ""},
    CommandWords{Command::kServe, "serve", ""},
    CommandWords{Command::kFix, "fix", ""},
};

// Two-word commands join their words with a space ("rooms add"). Commands outside the table get a
// fixed text from the switch. An empty string results only for a value that neither names.
std::string CommandName(Command command) {
  for (const CommandWords& words : kCommandWords) {
    if (words.command == command) {
      return words.second.empty() ? std::string(words.first)
                                  : std::string(words.first) + " " + std::string(words.second);
    }
  }
  // The table's commands never reach this switch, since the loop returns for them first; they are
  // listed here only to break out.
  switch (command) {
    case Command::kWindow:
      return "the window";
    case Command::kHelp:
      return "--help";
    case Command::kVersion:
      return "--version";
    case Command::kResolve:
    case Command::kRecord:
    case Command::kRoomsAdd:
    case Command::kRoomsList:
    case Command::kRoomsRemove:
    case Command::kRecordings:
    case Command::kNodes:
    case Command::kServe:
    case Command::kFix:
      break;
  }
  return {};
}

// The command that the first arguments name, and how many arguments it takes:
// {kWindow, 0} when the first is no command word. A first word whose second is
// missing or wrong ("rooms", "rooms show") is a usage error.
std::optional<std::pair<Command, std::size_t>> FindCommand(const std::vector<std::string>& args, std::string* error) {
  // No arguments at all opens the window, with no argument consumed.
  if (args.empty()) return std::pair{Command::kWindow, std::size_t{0}};
  std::string seconds;
  // A one-word row returns as soon as its word matches. A two-word row also needs the second
  // argument to match; otherwise its second word is gathered for the error message.
  for (const CommandWords& words : kCommandWords) {
    if (args[0] != words.first) continue;
    if (words.second.empty()) return std::pair{words.command, std::size_t{1}};
    if (args.size() > 1 && args[1] == words.second) return std::pair{words.command, std::size_t{2}};
    seconds += (seconds.empty() ? "" : ", ") + std::string(words.second);
  }
  // No row had this first word, so it is a link or an option for the window and is not consumed
  // here.
  if (seconds.empty()) return std::pair{Command::kWindow, std::size_t{0}};
  *error = args[0] + " needs one of " + seconds + (args.size() > 1 ? ", not " + args[1] : "");
  return std::nullopt;
}

// Compares only first words, so "rooms" alone counts as a command word.
bool IsCommandWord(const std::string& arg) {
  return std::ranges::any_of(kCommandWords, [&arg](const CommandWords& words) { return words.first == arg; });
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
  // The key must follow "--" and then either end the argument or be followed by '='. So
  // "--configx" fails the check below and one key never matches a longer one. Example:
  // "--config=a.conf" with key "config" gives end 8 and the inline value "a.conf".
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
  // For each setting the long form is tried before the short one, and the first table row that
  // matches either way is returned.
  for (const SettingEntry& setting : SettingTable()) {
    if (IsLongOption(arg, setting.key, inlineValue)) {
      *name = "--" + std::string(setting.key);
      return &setting;
    }
    // A short option matches only as the whole argument, so "-ofile" is not split into -o and a
    // value.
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
  // An inline value is used as given, even the empty one of "--key=". Only without '=' is the next
  // argument consumed, and i is advanced so that the caller's loop skips it.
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

// Checks the positional arguments collected in links against what each command takes. The window
// takes at most one, its share link.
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
      // The bound is the setting as it stands after every argument is read, so --max-recordings
      // applies wherever it appears on the line.
      if (result.links.size() > static_cast<std::size_t>(result.maxRecordings)) {
        *error = "record takes at most " + std::to_string(result.maxRecordings) +
                 " share links (--max-recordings)";
        return false;
      }
      return true;
    case Command::kServe:
      if (!result.links.empty()) {
        *error = "serve takes no share link: it records the rooms of the store";
        return false;
      }
      return true;
    case Command::kRoomsAdd:
    case Command::kRoomsRemove:
      if (result.links.empty()) {
        *error = CommandName(result.command) +
                 (result.command == Command::kRoomsAdd ? " needs a share link" : " needs a room's id or link");
        return false;
      }
      return true;
    case Command::kFix:
      if (result.links.empty()) {
        *error = "fix needs an FLV file";
        return false;
      }
      return true;
    case Command::kRoomsList:
    case Command::kRecordings:
    case Command::kNodes:
      if (!result.links.empty()) {
        *error = "unexpected argument " + result.links[0];
        return false;
      }
      return true;
    case Command::kHelp:
    case Command::kVersion:
      return true;
  }
  // Reached only by a value outside the enum, since every case above returns.
  return true;
}

// The options that are no settings: what a run does rather than how it does it
// (--no-reconnect is the short form of the setting --reconnect no). Most are
// flags; one with a value name takes a value.
struct Flag {
  std::string_view name;       // the long option without "--"
  char shortOption;            // '\0', or the letter of its one-letter form ("-q")
  std::string_view valueName;  // empty for a flag
  // A bit mask tested by CommandAccepts. The ~0u of --verbose sets every bit.
  unsigned commands;           // CommandBits
  std::string_view help;
  // Applies the option (with its value, "" for a flag); false, with the reason,
  // for a bad value.
  bool (*apply)(CommandLine& commandLine, std::string_view value, std::string* reason);
};

// from_chars must consume the whole value and give at least 1. "12" passes; "", "12x", "0", "-3",
// "+3" and a number beyond long long all fail.
bool ReadRoomId(CommandLine& commandLine, std::string_view value, std::string* reason) {
  long long id = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || id < 1) {
    *reason = "needs a room's id (a whole number from 1), not \"" + std::string(value) + "\"";
    return false;
  }
  commandLine.room = id;
  return true;
}

// The order here is the order in the help and the order of FindFlag's search.
constexpr std::array kFlags = {
    Flag{"no-reconnect", '\0', "", kForWindow | kForRecord | kForServe, "the same as --reconnect no",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           commandLine.reconnect = false;
           return true;
         }},
    Flag{"wait", '\0', "", kForRecord, "record: wait for a room to go live, then record",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           // --wait never lowers --monitor: given after --monitor it changes nothing, while
           // --monitor given after --wait overrides it.
           if (commandLine.waitMode == WaitMode::kNone) commandLine.waitMode = WaitMode::kUntilLive;
           return true;
         }},
    Flag{"monitor", '\0', "", kForRecord, "record: every live of the rooms, until stopped",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           commandLine.waitMode = WaitMode::kMonitor;
           return true;
         }},
    Flag{"json", '\0', "", kForRecord | kForRoomsList | kForRecordings | kForNodes,
         "JSON: record's events, the lists as one array",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           // Giving the same output style twice passes. A change to the other style is caught by
           // the before/after check in ParseCommandLine.
           commandLine.output = OutputStyle::kJson;
           return true;
         }},
    Flag{"quiet", 'q', "", kForRecord, "record: print only each new file's path",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           commandLine.output = OutputStyle::kQuiet;
           return true;
         }},
    Flag{"room", '\0', "ID", kForRecordings, "recordings: only those of room ID", &ReadRoomId},
    Flag{"verbose", 'v', "", ~0u, "the diagnostic log on standard error",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           commandLine.verbose = true;
           return true;
         }},
    Flag{"in-place", '\0', "", kForFix, "fix: replace each file once its repair is checked",
         [](CommandLine& commandLine, std::string_view, std::string*) {
           commandLine.inPlace = true;
           return true;
         }},
};

// A flag with no value matches only the exact "--name", so "--json=1" is no flag here; it falls
// through to the later lookups and ends as an unknown option unless one of them matches. A flag
// with a value also accepts "--name=VALUE".
const Flag* FindFlag(const std::string& arg, std::optional<std::string>* inlineValue) {
  for (const Flag& flag : kFlags) {
    if (flag.valueName.empty() ? arg.starts_with("--") && std::string_view(arg).substr(2) == flag.name
                               : IsLongOption(arg, flag.name, inlineValue)) {
      return &flag;
    }
    if (flag.shortOption != '\0' && arg.size() == 2 && arg[0] == '-' && arg[1] == flag.shortOption) return &flag;
  }
  return nullptr;
}

// Pads the names to kHelpColumn, or by two spaces when they reach past it, so the help text always
// stands apart from them. Example: "  -h, --help" (12 characters) is padded to 32, while a
// 40-character line gets 42.
void AddOptionLine(std::string& text, const std::string& names, std::string_view help) {
  std::string line = "  " + names;
  line.resize(std::max(kHelpColumn, line.size() + 2), ' ');
  text += line;
  text += help;
  text += '\n';
}

}  // namespace

// Copies base into the Settings part of result first, so every setting option read below
// overwrites what the file said. Scanning starts past the command words that FindCommand consumed.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, const Settings& base,
                                            std::string* error) {
  CommandLine result;
  static_cast<Settings&>(result) = base;
  const auto command = FindCommand(args, error);
  if (!command) return std::nullopt;
  result.command = command->first;
  std::size_t i = command->second;
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--", a lone "-", an empty argument and any argument not starting with '-'
    // counts as a link.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      // Only the window rejects bare words as links. "liverec -v record" gives "the command record
      // must come first", and "liverec recrod" gives "unknown command recrod".
      if (!optionsEnded && result.command == Command::kWindow && IsWord(arg)) {
        *error = IsCommandWord(arg) ? "the command " + arg + " must come first" : "unknown command " + arg;
        return std::nullopt;
      }
      result.links.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help and version end the parse at once, so later arguments are not checked, not even bad
    // ones.
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      result.command = arg == "--version" ? Command::kVersion : Command::kHelp;
      return result;
    }
    std::optional<std::string> inlineValue;
    // --config is matched here, before the tables. An empty file name is refused, whether it comes
    // inline or as the next argument.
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
    if (const Flag* flag = FindFlag(arg, &inlineValue)) {
      // A flag is named in messages as typed ("-q" or "--quiet"); a flag with a value is named by
      // its long form, since the typed argument may carry "=VALUE".
      const std::string name = flag->valueName.empty() ? arg : "--" + std::string(flag->name);
      if (!CommandAccepts(flag->commands, result.command)) {
        *error = name + " is no option of " + CommandName(result.command);
        return std::nullopt;
      }
      std::string value;
      // Only a flag with a valueName consumes a value; the others are applied with "".
      if (!flag->valueName.empty() && !TakeValue(args, i, std::move(inlineValue), name, &value, error)) {
        return std::nullopt;
      }
      const OutputStyle before = result.output;
      std::string reason;
      if (!flag->apply(result, value, &reason)) {
        *error = name + " " + reason;
        return std::nullopt;
      }
      // Once output is JSON or quiet, a flag that switches it to the other style fails, in either
      // order of the two options.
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
      // A flag setting given alone is read as "yes", the same text a config file's KEY=yes gives
      // to read.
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
      // Each key named on the command line is appended once for each time it appears, so a
      // repeated option is listed twice.
      result.givenSettings.emplace_back(setting->key);
      continue;
    }
    bool valueIncluded = false;
    // Qt's options are kept as typed in toolkitArguments, with their value as a separate argument
    // when it is not joined to the option. Every other command refuses them.
    if (const ToolkitOption* option = FindToolkitOption(arg, &valueIncluded)) {
      if (result.command != Command::kWindow) {
        *error = arg + " is an option of the window only";
        return std::nullopt;
      }
      result.toolkitArguments.push_back(arg);
      if (option->value != ToolkitOption::Value::kNone && !valueIncluded) {
        // The option is the last argument, so its value is missing.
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
  // Link counts depend on settings such as maxRecordings, so they are checked only after every
  // option has been read.
  if (!CheckLinkCount(result, error)) return std::nullopt;
  // Only where it applies: `rooms add --remux none` is no contradiction of a
  // config file's remux-delete, which is the recording program's.
  if (result.remuxDelete && !result.remuxMp4 && AcceptsSetting(*FindSetting("remux-delete"), result.command)) {
    *error = "--remux-delete needs --remux mp4";
    return std::nullopt;
  }
  return result;
}

// Help and version return from the first reading, so a missing or broken config file never stops
// them.
std::optional<CommandLine> ReadInvocation(const std::vector<std::string>& args, std::string* error) {
  // The first reading finds --config (and any usage error); the second puts the
  // command line over what the file says.
  const std::optional<CommandLine> first = ParseCommandLine(args, Settings{}, error);
  if (!first || first->command == Command::kHelp || first->command == Command::kVersion) return first;
  Settings fromFile;
  // A file named by --config must exist (kRequired); the default file may be absent (kOptional).
  const bool named = !first->configFile.empty();
  if (!LoadConfigFile(named ? first->configFile : DefaultConfigFile(),
                      named ? ConfigPresence::kRequired : ConfigPresence::kOptional, &fromFile, error)) {
    return std::nullopt;
  }
  // This reading can fail where the first one passed when the file changes a value a check depends
  // on, for example a max-recordings lower than the number of links given.
  return ParseCommandLine(args, fromFile, error);
}

// Built from SettingTable, kFlags and ToolkitOptions, so an entry added to any of them shows up in
// the help with no further change. The settings' keys are also gathered into a list for the
// config-file paragraph.
std::string HelpText() {
  std::string text =
      "usage: liverec [OPTION]... [LINK]          open the window, LINK in its share-link box\n"
      "       liverec resolve [OPTION]... LINK    print the pull URL of a share link\n"
      "       liverec record [OPTION]... LINK...  record live streams (50 at once), no window\n"
      "       liverec rooms add [OPTION]... LINK...\n"
      "                                           add rooms to the room store, print their ids\n"
      "       liverec rooms list [--json]         list the rooms of the store\n"
      "       liverec rooms remove ID|LINK...     remove rooms (their recordings stay)\n"
      "       liverec recordings [--room ID] [--json]\n"
      "                                           list the recordings, newest first\n"
      "       liverec nodes [--json]              list the nodes that serve the store\n"
      "       liverec serve [OPTION]...           record the store's rooms until stopped\n"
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
    // Wraps before a key when the current line's length, plus the key, plus four would pass
    // kKeysWidth. For example, a line at 70 characters and an 8-character key make 82 > 76, so a
    // new indented line starts.
    if (!keys.empty()) keys += keys.size() - lineStart + setting.key.size() + 4 > kKeysWidth ? ",\n  " : ", ";
    keys += setting.key;
  }
  // The flags come after the settings, in their table order.
  for (const Flag& flag : kFlags) {
    const std::string shortName = flag.shortOption != '\0' ? std::string("-") + flag.shortOption + ", " : "    ";
    const std::string value = flag.valueName.empty() ? "" : " " + std::string(flag.valueName);
    AddOptionLine(text, shortName + "--" + std::string(flag.name) + value, flag.help);
  }
  text += "\nQt's options for the window (also with two dashes):\n";
  // Qt's options are shown with one dash; the heading notes that two dashes work as well.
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
  // The first line of keys gets its indent here; later lines carry their own from the wrap above.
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
      "part, progress, reconnecting, waiting, waiting_for_slot, ended, failed,\n"
      "remuxed, remux_failed (README.md lists their keys; progress has bytes, seconds\n"
      "and kbps). Up to 4 recordings running show their progress each, more show one\n"
      "sum. A live beyond --max-recordings waits for the first recording that ends.\n"
      "\n"
      "The room store keeps the rooms to record and the history of what was\n"
      "recorded: ~/.local/share/liverec/liverec.db ($XDG_DATA_HOME/liverec), or the\n"
      "store --database names (FILE, sqlite:FILE or postgresql://USER@HOST/DB).\n"
      "rooms add takes --name, -o, --split-time, --split-size, --remux and\n"
      "--stall-timeout as the room's own options, which win over the settings of\n"
      "the program that records it; a link already in the store is not added again\n"
      "(its id is printed). rooms list and recordings print a table, or with --json\n"
      "one JSON array (README.md lists the keys).\n"
      "\n"
      "serve records every monitored room of the store (see README.md) at each of\n"
      "its lives, with the room's own options over these, until Ctrl-C or SIGTERM\n"
      "(every file then ends whole; exit 0). It reads the store again every --poll\n"
      "SECONDS. Its recordings go into ~/Videos/liverec without -o. Each serve is a\n"
      "node (--node, the host name by default): several serve on one PostgreSQL\n"
      "store share its rooms, each room recorded by one node, each node's files in\n"
      "its own subfolder NAME of the folders. Exit 9: the store cannot be opened,\n"
      "another program records its rooms, or a running node has the name.\n"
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
      "9 the room store cannot be opened or is damaged (it is left unchanged),\n"
      "10 fix: a file could not be repaired (the others still are; a file that is\n"
      "no FLV is refused and nothing is written), 130 Ctrl-C or SIGTERM while\n"
      "resolving, before anything was recorded. With --wait or --monitor a room\n"
      "that is not live is waited for (no 2 or 3): 0 once something was recorded,\n"
      "also when stopped by Ctrl-C or SIGTERM; 130 stopped before anything was\n"
      "recorded; 4 a live gave no stream for 10 minutes and nothing was recorded.\n";
  return text;
}

std::string UsageHint() { return "Try 'liverec --help' for more information.\n"; }

// Converts seconds and megabytes to the milliseconds and bytes that TaskOptions holds. For
// example, splitSeconds 1.5 gives 1500 and splitMegabytes 2 gives 2097152; the casts cut off any
// fraction below a unit.
TaskOptions TaskOptionsOf(const Settings& settings) {
  TaskOptions options;
  options.reconnect = settings.reconnect;
  options.poll = std::chrono::seconds(settings.pollSeconds);
  options.directory = settings.outputDirectory;
  // At least a millisecond: a limit of 0 would mean none.
  options.stallLimitMs = static_cast<int>(
      std::clamp(std::ceil(settings.stallTimeoutSeconds * 1000), 1.0, static_cast<double>(INT_MAX)));
  constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
  // An empty template leaves TaskOptions' own default name in place.
  if (!settings.nameTemplate.empty()) options.nameTemplate = settings.nameTemplate;
  options.split = {static_cast<std::int64_t>(settings.splitSeconds * 1000),
                   static_cast<std::int64_t>(settings.splitMegabytes * kBytesPerMegabyte)};
  options.remux = {settings.remuxMp4,
                   settings.remuxDelete ? SourceAfterRemux::kDeleteWhenChecked : SourceAfterRemux::kKeep};
  // --index yes gives seekable files; no keeps the bytes exactly as the stream sent them.
  options.fileForm = settings.index ? FlvFileForm::kSeekable : FlvFileForm::kAsSent;
  return options;
}

// Sets process-wide state: the log level, the room-info host and the default task options. Only
// the window, record and serve get a recording folder chosen and created here; the other commands
// keep the outputDirectory setting as it is.
bool ApplyOptions(const CommandLine& commandLine) {
  if (commandLine.verbose) SetLogLevel(LogLevel::kDebug);
  SetRoomInfoHost(commandLine.apiHost);
  TaskOptions options = TaskOptionsOf(commandLine);
  if (commandLine.command != Command::kWindow && commandLine.command != Command::kRecord &&
      commandLine.command != Command::kServe) {
    SetDefaultTaskOptions(options);
    return true;
  }
  const std::string folder = commandLine.outputDirectory.empty() ? DefaultRecordingFolder(commandLine.command)
                                                                 : commandLine.outputDirectory;
  // DefaultRecordingFolder gives an empty path when it cannot name a folder, which the message
  // reports as a vanished current folder.
  if (folder.empty()) {
    std::fprintf(stderr, "liverec: the current folder no longer exists; name a folder with -o\n");
    return false;
  }
  options.directory = folder;
  // The defaults are set before the folder is created, so they name the folder even when creating
  // it fails and false is returned.
  SetDefaultTaskOptions(options);
  if (!CreateDirectories(folder)) {
    std::fprintf(stderr, "liverec: cannot create the folder %s\n", folder.c_str());
    return false;
  }
  return true;
}

}  // namespace liverec
