#pragma once
// The settings a run can be given, on the command line (`--KEY VALUE`) or in the
// config file (`KEY=VALUE`), and the one table that names them. Adding a setting
// is a field in Settings and one entry in the table (settings.cpp); the command
// line, the config file and the help text all read the table. Qt-free; the table
// is immutable, so any thread may read it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// The stall limit that a recording has unless one is set (the help text says so).
inline constexpr double kDefaultStallTimeoutSeconds = 30;

// What a run does. kHelp and kVersion print and end; the others are the ways to
// run the program (command_line.cpp names each one's words). A new command is a
// value here and a row in that table; its bit for the tables of options is
// CommandBit(command).
enum class Command {
  kWindow,
  kResolve,
  kRecord,
  kRoomsAdd,
  kRoomsList,
  kRoomsRemove,
  kRecordings,
  kNodes,
  kServe,
  kFix,
  kHelp,
  kVersion,
};

// What `record` writes: lines for people, only the files' paths (-q), or JSON
// events (--json).
enum class OutputStyle { kText, kQuiet, kJson };

struct Settings {
  std::string apiHost;          // empty: the built-in room-information host
  std::string outputDirectory;  // empty: the command's default (DefaultRecordingFolder)
  double durationSeconds = 0;   // record only; 0: until the stream ends or a signal
  double stallTimeoutSeconds = kDefaultStallTimeoutSeconds;  // a recording that receives
                                                             // nothing this long ends
  // What becomes of the recording files (window and record).
  double splitSeconds = 0;      // a new part at the first keyframe after this much media time; 0: none
  double splitMegabytes = 0;    // ... once a part holds this many MB (2^20 bytes); 0: none
  bool index = true;            // seekable files: timestamps from 0, duration and keyframe index
  bool remuxMp4 = false;        // each finished file is remuxed to NAME.mp4
  bool remuxDelete = false;     // the FLV is deleted once its MP4 has been checked
  bool reconnect = true;        // record on into a new file when a connection ends
                                // while the room is live
  int pollSeconds = 30;         // how often a room that is not live is checked
  int maxRecordings = 50;       // record, serve: recordings at once (the window keeps 50)
  std::string nameTemplate;     // the recording files' names (shell/name_template.h);
                                // empty: the default, {ts}
  std::string database;         // the room store's URL (store/open_store.h); empty: the default
  std::string node;             // serve: its node name (service/node_membership.h); empty: the host name
  // serve: its HTTP API and its webhooks.
  std::string listen = "127.0.0.1:8423";  // ADDR:PORT
  std::string tokenFile;                  // the API's token; needed off loopback
  std::vector<std::string> webhooks;      // each event is POSTed to each URL
  std::string webhookSecret;              // signs the webhooks' bodies; "" : unsigned
};

// The commands whose command line accepts a setting or an option, as bits.
constexpr unsigned CommandBit(Command command) { return 1u << static_cast<unsigned>(command); }
enum CommandBits : unsigned {
  kForWindow = CommandBit(Command::kWindow),
  kForResolve = CommandBit(Command::kResolve),
  kForRecord = CommandBit(Command::kRecord),
  kForRoomsAdd = CommandBit(Command::kRoomsAdd),
  kForRoomsList = CommandBit(Command::kRoomsList),
  kForRoomsRemove = CommandBit(Command::kRoomsRemove),
  kForRecordings = CommandBit(Command::kRecordings),
  kForNodes = CommandBit(Command::kNodes),
  kForServe = CommandBit(Command::kServe),
  // Every command that opens the room store.
  kForStore = kForWindow | kForRoomsAdd | kForRoomsList | kForRoomsRemove | kForRecordings | kForNodes | kForServe,
  kForFix = CommandBit(Command::kFix),
};

struct SettingEntry {
  std::string_view key;        // the config key; the long option is "--" + key
  char shortOption;            // '\0', or the letter of a one-letter option ("-o")
  std::string_view valueName;  // what the help calls the value ("HOST"); empty for a
                               // flag, which the command line gives without a value
                               // and the config file as KEY=yes or KEY=no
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

// Whether `commands` (CommandBits) names `command`.
bool CommandAccepts(unsigned commands, Command command);

}  // namespace liverec
