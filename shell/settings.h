#pragma once
// The settings a run can be given, on the command line (`--KEY VALUE`) or in the
// config file (`KEY=VALUE`), and the one table that names them. Adding a setting
// is a field in Settings and one entry in the table (settings.cpp); the command
// line, the config file and the help text all read the table. Qt-free; the table
// is immutable, so any thread may read it.

#include <span>
#include <string>
#include <string_view>

namespace liverec {

// What a run does. kHelp and kVersion print and end; the others are the three
// ways to run the program.
enum class Command { kWindow, kResolve, kRecord, kHelp, kVersion };

struct Settings {
  std::string apiHost;          // empty: the built-in room-information host
  std::string outputDirectory;  // empty: the command's default (DefaultRecordingFolder)
  double durationSeconds = 0;   // record only; 0: until the stream ends or a signal
};

// The commands whose command line accepts a setting, as bits.
enum CommandBits : unsigned {
  kForWindow = 1u << 0,
  kForResolve = 1u << 1,
  kForRecord = 1u << 2,
};

struct SettingEntry {
  std::string_view key;        // the config key; the long option is "--" + key
  char shortOption;            // '\0', or the letter of a one-letter option ("-o")
  std::string_view valueName;  // what the help calls the value ("HOST")
  unsigned commands;           // CommandBits: where the command line accepts it
  std::string_view help;       // one line for the help text
  // Reads `value` into `settings`; false, with the reason, when it is no valid
  // value for this setting.
  bool (*read)(std::string_view value, Settings& settings, std::string* reason);
};

// Every setting, in the order the help lists them.
std::span<const SettingEntry> SettingTable();

// The entry whose key is `key`, or nullptr.
const SettingEntry* FindSetting(std::string_view key);

// Whether the command line of `command` accepts the setting. The config file
// accepts every key for every command; a command ignores what it does not use.
bool AcceptsSetting(const SettingEntry& setting, Command command);

}  // namespace liverec
