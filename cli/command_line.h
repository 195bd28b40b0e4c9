#pragma once
// The program's command line:
//
//   liverec [OPTION]... [LINK]            the window (LINK fills the share-link box)
//   liverec resolve [OPTION]... LINK      prints the pull URL
//   liverec record [OPTION]... LINK...    records without a window
//   liverec rooms add [OPTION]... LINK... adds rooms to the room store
//   liverec rooms list [--json]           lists them
//   liverec rooms remove ID|LINK...       removes them
//   liverec recordings [--room ID] [--json]  the history, newest first
//   liverec --help | --version
//
// The options are those of SettingTable() (settings.h), --config, the flags
// --no-reconnect (--reconnect no), -v, --wait, --monitor, -q (record), --json
// (record, rooms list, recordings), --room (recordings), and for the window Qt's
// own (toolkit_options.h). The command line is read before anything
// needs a display, so help, version and usage errors work without one. Parsing is
// pure; ReadInvocation adds the config file; ApplyOptions applies the result at
// start-up; cli/headless.h runs the two headless commands.

#include <optional>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "shell/recording.h"
#include "cli/settings.h"

namespace liverec {

// A read command line: the settings it ends with (those given over the ones it
// started from) and what it asks for.
struct CommandLine : Settings {
  using Command = liverec::Command;
  Command command = Command::kWindow;
  std::vector<std::string> links;             // window: at most one; resolve: exactly
                                              // one; record: one to 50; rooms add: at
                                              // least one; rooms remove: ids or links;
                                              // fix: the files
  std::vector<std::string> givenSettings;     // the keys of the settings given on the
                                              // command line (not from the config file)
  std::optional<long long> room;              // recordings: --room ID
  std::string configFile;                     // --config FILE; empty: the default file
  std::vector<std::string> toolkitArguments;  // the window's Qt options, as given
  WaitMode waitMode = WaitMode::kNone;        // record: --wait, --monitor
  OutputStyle output = OutputStyle::kText;    // record: -q, --json; rooms list,
                                              // recordings: --json
  bool verbose = false;                       // -v: the diagnostic log at debug level
  bool inPlace = false;                       // fix: --in-place
};

// Parses the arguments after the program name, starting from `base` (the config
// file's settings). -h/--help and --version end the parse and ask for the help or
// the version. A setting the command line gives is also named in givenSettings.
// On a usage error returns nullopt and writes a one-line reason to
// `error`.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, const Settings& base,
                                            std::string* error);

// Reads the whole invocation: the command line over the config file that --config
// names, else over the default one (settings.h, config.h). nullopt with a
// one-line reason in `error` on a usage error or a config file that cannot be
// read or has a bad line.
std::optional<CommandLine> ReadInvocation(const std::vector<std::string>& args, std::string* error);

// The text that --help prints (UTF-8, ends with a newline). README.md shows it
// word for word.
std::string HelpText();

// The line printed after a usage error's reason.
std::string UsageHint();

// The recording tasks' options that `settings` give (reconnecting, polling, the
// folder as given, names, splits, remux, the stall limit). Pure.
TaskOptions TaskOptionsOf(const Settings& settings);

// Sets the diagnostic log's level (-v), the room-information host, the tasks' options (reconnecting, polling) and
// the recordings' folder of a read command line (its default when none was given;
// cli/user_folders.h), creating the folder when it is missing. False, with a message on standard error, when the
// folder cannot be created. Start-up only.
bool ApplyOptions(const CommandLine& commandLine);

}  // namespace liverec
