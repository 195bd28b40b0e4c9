// Reading the command line: commands, settings over the config file's, Qt's
// options for the window, and the usage errors.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

using Args = std::vector<std::string>;
using test::ScopedEnvironment;
using test::TempDir;
using test::WriteTextFile;

// Shown wraps each argument in single quotes and adds a space, so a failing case's message shows
// the exact argument list, including empty strings. For example, {"-o", ""} becomes "'-o' '' ",
// and an empty list gives "".
std::string Shown(const Args& args) {
  std::string text;
  for (const std::string& arg : args) text += "'" + arg + "' ";
  return text;
}

// Each case runs ParseCommandLine with default Settings and checks every parsed field against what
// is expected. A parse failure stops the loop at that case through ASSERT_TRUE and prints the
// arguments and the parser's error text.
TEST(CommandLineParse, CommandsSettingsLinksAndQtOptions) {
  struct Case {
    Args args;
    Command command;
    Args links;
    std::string apiHost;
    std::string output;
    // A duration of 0 means none was given. The "--duration 2.5" case checks that fractional
    // seconds are kept.
    double duration;
    Args toolkit;
    std::string config;
  };
  // A leading word picks the command. "-o" takes the next word as its value even when it starts
  // with a dash ("-dash-folder"). "--help", "-h" and "--version" win over the command and over a
  // later unknown option such as "--bogus".
  const std::vector<Case> cases = {
      {{}, Command::kWindow, {}, "", "", 0, {}, ""},
      {{"https://h/s/live/"}, Command::kWindow, {"https://h/s/live/"}, "", "", 0, {}, ""},
      {{"--api-host", "h", "-o", "/rec", "https://h/s/a/"}, Command::kWindow, {"https://h/s/a/"},
       "h", "/rec", 0, {}, ""},
      // Qt's options go to Qt as given, values included; ours are taken out.
      {{"-platform", "offscreen", "--api-host=h", "-style=fusion", "--reverse", "-qwindowtitle", "t",
        "v.test/x"},
       Command::kWindow, {"v.test/x"}, "h", "", 0,
       {"-platform", "offscreen", "-style=fusion", "--reverse", "-qwindowtitle", "t"}, ""},
      {{"record", "--api-host", "h", "--output=/rec", "--duration", "2.5", "L1", "L2"}, Command::kRecord,
       {"L1", "L2"}, "h", "/rec", 2.5, {}, ""},
      {{"record", "--duration=3", "-o", "-dash-folder", "L"}, Command::kRecord, {"L"}, "", "-dash-folder", 3,
       {}, ""},
      {{"resolve", "--config", "/c", "--", "-looks-like-an-option"}, Command::kResolve,
       {"-looks-like-an-option"}, "", "", 0, {}, "/c"},
      // After "--" a word is a link, not a command.
      {{"--config=/c", "--", "record"}, Command::kWindow, {"record"}, "", "", 0, {}, "/c"},
      {{"--help"}, Command::kHelp, {}, "", "", 0, {}, ""},
      {{"record", "-h"}, Command::kHelp, {}, "", "", 0, {}, ""},
      {{"resolve", "--version", "--bogus"}, Command::kVersion, {}, "", "", 0, {}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    // Settings{} is an empty starting point, so every expected non-empty value here comes from the
    // arguments alone.
    const auto parsed = ParseCommandLine(c.args, Settings{}, &error);
    ASSERT_TRUE(parsed) << Shown(c.args) << error;
    EXPECT_EQ(parsed->command, c.command) << Shown(c.args);
    EXPECT_EQ(parsed->links, c.links) << Shown(c.args);
    EXPECT_EQ(parsed->apiHost, c.apiHost) << Shown(c.args);
    EXPECT_EQ(parsed->outputDirectory, c.output) << Shown(c.args);
    // EXPECT_EQ compares doubles exactly; 2.5 and 3 are exact in binary, so the comparison holds.
    EXPECT_EQ(parsed->durationSeconds, c.duration) << Shown(c.args);
    // Qt's own options keep their order and their separate values (for example "-platform" then
    // "offscreen") while ours are removed from between them.
    EXPECT_EQ(parsed->toolkitArguments, c.toolkit) << Shown(c.args);
    EXPECT_EQ(parsed->configFile, c.config) << Shown(c.args);
  }
}

// Every case here must fail, and the message must match word for word, because these texts are
// what a user sees.
TEST(CommandLineParse, UsageErrorsSayWhatIsWrong) {
  Args fiftyOne = {"record"};
  // "record" plus 51 distinct links is one more than the default cap of 50, so the error names 50
  // and points to --max-recordings.
  for (int i = 0; i < 51; ++i) fiftyOne.push_back("https://h/s/" + std::to_string(i) + "/");
  // The cases pin down several rules. Command words are case sensitive ("Record"), and options may
  // not come before the command. "-o/rec" is not read as -o with an attached value. An option that
  // needs a value fails when it comes last. Ranges are checked per option, each option is allowed
  // only for certain commands, and --json with --quiet fails in either order.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"recrod", "https://h/s/live/"}, "unknown command recrod"},
      {{"Record"}, "unknown command Record"},
      {{"-o", "/rec", "record", "L"}, "the command record must come first"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"record", "-x", "L"}, "unknown option -x"},
      {{"-o/rec"}, "unknown option -o/rec"},
      {{"https://a/", "https://b/"}, "unexpected argument https://b/"},
      {{"resolve"}, "resolve needs exactly one share link"},
      {{"resolve", "a://1", "b://2"}, "resolve needs exactly one share link"},
      {{"record"}, "record needs a share link"},
      {fiftyOne, "record takes at most 50 share links (--max-recordings)"},
      {{"record", "--max-recordings", "1", "L", "M"}, "record takes at most 1 share links (--max-recordings)"},
      {{"record", "--max-recordings", "0", "L"}, "--max-recordings needs a whole number from 1 to 1000, not \"0\""},
      {{"serve", "--max-recordings=1001"}, "--max-recordings needs a whole number from 1 to 1000, not \"1001\""},
      {{"record", "--max-recordings", "2x", "L"}, "--max-recordings needs a whole number from 1 to 1000, not \"2x\""},
      {{"--max-recordings", "60"}, "--max-recordings is no option of the window"},
      {{"resolve", "-o", "/rec", "L"}, "-o is no option of resolve"},
      {{"--duration", "3"}, "--duration is no option of the window"},
      {{"record", "-platform", "offscreen", "L"}, "-platform is an option of the window only"},
      {{"-platform"}, "option -platform needs a value"},
      {{"record", "L", "-o"}, "option -o needs a value"},
      {{"--config"}, "option --config needs a value"},
      {{"--config="}, "--config needs a file"},
      {{"--api-host="}, "--api-host needs a host name"},
      {{"record", "--duration", "0", "L"}, "--duration needs a positive number of seconds, not \"0\""},
      {{"record", "--duration=ten", "L"}, "--duration needs a positive number of seconds, not \"ten\""},
      {{"resolve", "--stall-timeout", "5", "L"}, "--stall-timeout is no option of resolve"},
      {{"record", "--stall-timeout=0", "L"}, "--stall-timeout needs a positive number of seconds, not \"0\""},
      {{"record", "--remux", "mkv", "L"}, "--remux needs mp4 or none, not \"mkv\""},
      {{"record", "--remux-delete", "L"}, "--remux-delete needs --remux mp4"},
      {{"record", "--remux", "mp4", "--remux-delete=yes", "L"}, "--remux-delete takes no value"},
      {{"record", "--split-time", "-1", "L"}, "--split-time needs a positive number of seconds, not \"-1\""},
      {{"record", "--split-size", "0", "L"}, "--split-size needs a positive number of MB, not \"0\""},
      {{"resolve", "--split-size", "5", "L"}, "--split-size is no option of resolve"},
      {{"--wait"}, "--wait is no option of the window"},
      {{"resolve", "--no-reconnect", "L"}, "--no-reconnect is no option of resolve"},
      {{"record", "--reconnect", "maybe", "L"}, "--reconnect needs yes or no, not \"maybe\""},
      {{"record", "--poll", "0", "L"}, "--poll needs a whole number of seconds from 1 to 86400, not \"0\""},
      {{"record", "--poll=1.5", "L"}, "--poll needs a whole number of seconds from 1 to 86400, not \"1.5\""},
      {{"record", "--name", "{room}-{day}", "L"},
       "--name \"{room}-{day}\" knows no placeholder {day} (only {room}, {ts}, {date}, {time}, {title})"},
      {{"record", "--name=a{ts", "L"}, "--name \"a{ts\" has a \"{\" that is never closed"},
      {{"record", "--name=", "L"}, "--name needs a template such as {room}-{date}-{time}"},
      {{"resolve", "--name", "{ts}", "L"}, "--name is no option of resolve"},
      {{"--json"}, "--json is no option of the window"},
      {{"record", "--json", "-q", "L"}, "--json and --quiet exclude each other"},
      {{"record", "--quiet", "--json", "L"}, "--json and --quiet exclude each other"},
  };
  // This loop uses EXPECT rather than ASSERT, so all cases are checked even after one of them
  // mismatches.
  for (const auto& [args, reason] : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, Settings{}, &error)) << Shown(args);
    EXPECT_EQ(error, reason) << Shown(args);
  }
}

// How a recording's files are made: split limits and the remux, for the window
// and record, from the command line or the config file.
TEST(CommandLineParse, SplitAndRemuxSettings) {
  std::string error;
  // On the command line, --split-size accepts a fraction (1.5 MB), --split-time a whole 600, and
  // --remux-delete is a bare flag with no value.
  auto parsed = ParseCommandLine({"record", "--split-time", "600", "--split-size=1.5", "--remux", "mp4",
                                  "--remux-delete", "L"},
                                 Settings{}, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->splitSeconds, 600);
  EXPECT_EQ(parsed->splitMegabytes, 1.5);
  EXPECT_TRUE(parsed->remuxMp4);
  EXPECT_TRUE(parsed->remuxDelete);

  // TempDir gives a fresh directory and File builds a path inside it. The same config path is
  // rewritten below before each later ReadInvocation.
  TempDir dir;
  const std::string config = dir.File("config");
  WriteTextFile(config, "remux = mp4\nremux-delete = yes\nsplit-time = 30\n");
  // Unlike ParseCommandLine, ReadInvocation reads the named config file first. With no command
  // word this is the window, and the file's remux and split keys apply to it.
  parsed = ReadInvocation({"--config", config}, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_TRUE(parsed->remuxMp4);
  EXPECT_TRUE(parsed->remuxDelete);
  EXPECT_EQ(parsed->splitSeconds, 30);
  // The command line turns the file's remux off again.
  WriteTextFile(config, "remux = mp4\n");
  // "--remux none" on the command line turns off the file's "remux = mp4", so remuxMp4 ends up
  // false.
  parsed = ReadInvocation({"record", "--config", config, "--remux", "none", "L"}, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_FALSE(parsed->remuxMp4);
  // A bad value in the file makes the whole invocation fail.
  WriteTextFile(config, "remux-delete = maybe\n");
  EXPECT_FALSE(ReadInvocation({"--config", config}, &error));
  // The message carries ":1:", the file line of the bad key. find is used because other text comes
  // before it.
  EXPECT_NE(error.find(":1: remux-delete needs yes or no"), std::string::npos) << error;
}

// Reconnecting (on unless turned off, by the flag, the setting or the config file),
// the poll interval and the waiting flags of record.
TEST(CommandLineParse, ReconnectPollAndWaiting) {
  // Each case holds the arguments, the config file's text, and the expected reconnect, poll
  // interval and wait mode.
  struct Case {
    Args args;
    std::string config;  // the config file's text
    bool reconnect;
    int pollSeconds;
    WaitMode waitMode;
  };
  // By default reconnect is on, the poll is 30 seconds and there is no waiting. --wait alone gives
  // kUntilLive, and with --monitor it gives kMonitor. The file's "reconnect = no" gives way to
  // "--reconnect yes", and the file's "poll = 60" stands when the command line gives none. The
  // window accepts --no-reconnect and --poll too.
  const std::vector<Case> cases = {
      {{"record", "L"}, "", true, 30, WaitMode::kNone},
      {{"record", "--no-reconnect", "--wait", "--poll", "5", "L"}, "", false, 5, WaitMode::kUntilLive},
      {{"record", "--monitor", "--wait", "--poll=1", "L"}, "", true, 1, WaitMode::kMonitor},
      {{"record", "L"}, "reconnect = no\npoll = 60\n", false, 60, WaitMode::kNone},
      {{"record", "--reconnect", "yes", "L"}, "reconnect=no\n", true, 30, WaitMode::kNone},
      {{"--no-reconnect", "--poll", "2"}, "", false, 2, WaitMode::kNone},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so the config file always exists, even when its text is
    // empty.
    TempDir dir;
    WriteTextFile(dir.File("config"), c.config);
    Args args = c.args;
    // "--config" is placed after the command word, because options before a command are an error.
    // That is index 1 for record and index 0 for the window. Every case has at least one argument,
    // so args[0] exists.
    args.insert(args.begin() + (args[0] == "record" ? 1 : 0), {"--config", dir.File("config")});
    std::string error;
    const auto invocation = ReadInvocation(args, &error);
    ASSERT_TRUE(invocation) << Shown(args) << error;
    EXPECT_EQ(invocation->reconnect, c.reconnect) << Shown(args);
    EXPECT_EQ(invocation->pollSeconds, c.pollSeconds) << Shown(args);
    EXPECT_EQ(invocation->waitMode, c.waitMode) << Shown(args);
  }
}

// How many lives record and serve record at once: 50 unless the command line or
// the config file says otherwise, and then as many share links as that for record.
TEST(CommandLineParse, MaxRecordings) {
  // Each case holds the arguments, the config file's text and the expected cap.
  struct Case {
    Args args;
    std::string config;
    int maxRecordings;
  };
  // With "--max-recordings 60", record accepts 60 links, more than the default 50.
  Args sixty = {"record", "--max-recordings", "60"};
  for (int i = 0; i < 60; ++i) sixty.push_back("https://h/s/" + std::to_string(i) + "/");
  // For serve, the file's 200 applies, and "--max-recordings 3" on the command line wins over it.
  // The value 1000 is the top of the allowed range.
  const std::vector<Case> cases = {
      {{"record", "L"}, "", 50},
      {sixty, "", 60},
      {{"serve", "--max-recordings=1000"}, "", 1000},
      {{"serve"}, "max-recordings = 200\n", 200},
      {{"serve", "--max-recordings", "3"}, "max-recordings = 200\n", 3},
      // The window keeps its 50 whatever the config file says (the key is read,
      // and unused there).
      {{}, "max-recordings = 200\n", 200},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteTextFile(dir.File("config"), c.config);
    Args args = c.args;
    // The window's case has no arguments, so "--config" goes at index 0. Every other case starts
    // with a command word, so it goes at index 1.
    args.insert(args.begin() + (args.empty() ? 0 : 1), {"--config", dir.File("config")});
    std::string error;
    const auto invocation = ReadInvocation(args, &error);
    ASSERT_TRUE(invocation) << Shown(args) << error;
    EXPECT_EQ(invocation->maxRecordings, c.maxRecordings) << Shown(args);
  }
}

// The name template (the command line's or the config file's), the output style
// of record and the diagnostic log.
TEST(CommandLineParse, NamesOutputAndLog) {
  // Each case holds the arguments, the config text, and the expected template, output style and
  // verbose flag.
  struct Case {
    Args args;
    std::string config;
    std::string nameTemplate;
    OutputStyle output;
    bool verbose;
  };
  // By default there is no template, the output is text and verbose is off. -q and --quiet give
  // kQuiet, and --json gives kJson. A --name on the command line wins over the file's name. -v
  // works for the window and for resolve as well as for record.
  const std::vector<Case> cases = {
      {{"record", "L"}, "", "", OutputStyle::kText, false},
      {{"record", "--name", "{room}_{date}", "--json", "L"}, "", "{room}_{date}", OutputStyle::kJson, false},
      {{"record", "-q", "-v", "L"}, "name = {title} {time}\n", "{title} {time}", OutputStyle::kQuiet, true},
      {{"record", "--name={ts}", "--quiet", "L"}, "name = {title}\n", "{ts}", OutputStyle::kQuiet, false},
      {{"-v"}, "name={room}\n", "{room}", OutputStyle::kText, true},
      {{"resolve", "--verbose", "L"}, "", "", OutputStyle::kText, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteTextFile(dir.File("config"), c.config);
    Args args = c.args;
    // "--config" goes after record or resolve, and first for the window's "-v" case.
    args.insert(args.begin() + (args[0] == "record" || args[0] == "resolve" ? 1 : 0), {"--config", dir.File("config")});
    std::string error;
    const auto invocation = ReadInvocation(args, &error);
    ASSERT_TRUE(invocation) << Shown(args) << error;
    EXPECT_EQ(invocation->nameTemplate, c.nameTemplate) << Shown(args);
    EXPECT_EQ(invocation->output, c.output) << Shown(args);
    EXPECT_EQ(invocation->verbose, c.verbose) << Shown(args);
  }
  TempDir dir;
  WriteTextFile(dir.File("config"), "# names\nname = {room}{x}\n");
  std::string error;
  // The window does not use the template, yet the file's name is still checked for unknown
  // placeholders.
  EXPECT_FALSE(ReadInvocation({"--config", dir.File("config")}, &error));
  EXPECT_NE(error.find(":2: name \"{room}{x}\" knows no placeholder {x}"), std::string::npos) << error;
}

// The config file gives the start; what the command line gives wins.
TEST(CommandLineParse, CommandLineWinsOverTheConfigFile) {
  TempDir dir;
  const std::string config = dir.File("config");
  // The file gives three keys. The command line overrides only api-host, so output and duration
  // keep the file's values.
  WriteTextFile(config, "api-host = file-host\noutput = /from-file\nduration = 7\n");
  std::string error;
  const auto invocation =
      ReadInvocation({"record", "--config", config, "--api-host", "cli-host", "https://h/s/live/"}, &error);
  ASSERT_TRUE(invocation) << error;
  EXPECT_EQ(invocation->apiHost, "cli-host");
  EXPECT_EQ(invocation->outputDirectory, "/from-file");
  // The file's "duration = 7" is read as a number of seconds, just like the option.
  EXPECT_EQ(invocation->durationSeconds, 7);

  // A key that a command does not take is still fine in the file.
  const auto window = ReadInvocation({"--config", config}, &error);
  ASSERT_TRUE(window) << error;
  // A file holding duration, which the window rejects on the command line, still loads for the
  // window. Its output setting is still applied.
  EXPECT_EQ(window->command, Command::kWindow);
  EXPECT_EQ(window->outputDirectory, "/from-file");
}

// This checks that the default config file is used only when there is no --config, that a bad
// default file is reported by path and line, and that help is not blocked by it.
TEST(CommandLineParse, DefaultConfigFileIsReadUnlessAnotherIsNamed) {
  TempDir dir;
  // ScopedEnvironment sets XDG_CONFIG_HOME to the temporary directory for this test, so the
  // default file is looked for at <dir>/liverec/config, as the writes below show.
  const ScopedEnvironment env({{"XDG_CONFIG_HOME", dir.path()}});
  std::string error;
  // No file at all: the built-in defaults.
  auto invocation = ReadInvocation({"resolve", "L"}, &error);
  ASSERT_TRUE(invocation) << error;
  // With no default file, apiHost stays empty and no error is raised.
  EXPECT_EQ(invocation->apiHost, "");

  WriteTextFile(dir.File("liverec/config"), "api-host=default-host\n");
  invocation = ReadInvocation({"resolve", "L"}, &error);
  ASSERT_TRUE(invocation) << error;
  EXPECT_EQ(invocation->apiHost, "default-host");

  WriteTextFile(dir.File("other"), "api-host=other-host\n");
  // The default file still holds default-host, yet other-host wins. A --config file replaces the
  // default file rather than being read on top of it.
  invocation = ReadInvocation({"resolve", "--config", dir.File("other"), "L"}, &error);
  ASSERT_TRUE(invocation) << error;
  EXPECT_EQ(invocation->apiHost, "other-host");

  // A bad default file is an error naming it and the line; help still works.
  WriteTextFile(dir.File("liverec/config"), "api-host=h\nduration=soon\n");
  EXPECT_FALSE(ReadInvocation({"resolve", "L"}, &error));
  // rfind(x, 0) == 0 tests that the message begins with the default file's path followed by ":2:
  // duration", which is the second line's key.
  EXPECT_EQ(error.rfind(dir.File("liverec/config") + ":2: duration", 0), 0u) << error;
  // --help still succeeds although the default file is bad, so help comes back without failing on
  // that file.
  invocation = ReadInvocation({"--help"}, &error);
  ASSERT_TRUE(invocation) << error;
  EXPECT_EQ(invocation->command, Command::kHelp);

  // A file named with --config must exist.
  EXPECT_FALSE(ReadInvocation({"--config", dir.File("absent")}, &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

}  // namespace
}  // namespace liverec

namespace liverec {
namespace {

// The commands on the room store: their words, arguments and options, and the
// store's URL from the command line or the config file.
TEST(CommandLineParse, RoomStoreCommands) {
  // given lists the setting names the command line supplied, in argument order; room stays nullopt
  // without --room.
  struct Case {
    Args args;
    Command command;
    Args links;
    Args given;  // the settings the command line gives
    std::string database;
    OutputStyle output;
    std::optional<long long> room;
  };
  // rooms add takes record's file settings and --database, and records each one under its key
  // name: -o becomes "output", while --split-time stays "split-time". rooms remove accepts an id
  // ("3") and a link in the same list. recordings parses --room into a number, and the window also
  // accepts --database.
  const std::vector<Case> cases = {
      {{"rooms", "add", "-o", "/x", "--split-time=60", "--remux", "none", "L1", "L2"}, Command::kRoomsAdd,
       {"L1", "L2"}, {"output", "split-time", "remux"}, "", OutputStyle::kText, std::nullopt},
      {{"rooms", "add", "--database", "/s.db", "--name", "{room}", "--stall-timeout", "9", "--split-size", "5", "L"},
       Command::kRoomsAdd, {"L"}, {"database", "name", "stall-timeout", "split-size"}, "/s.db", OutputStyle::kText,
       std::nullopt},
      {{"rooms", "list", "--json", "--database=sqlite:/s.db"}, Command::kRoomsList, {}, {"database"}, "sqlite:/s.db",
       OutputStyle::kJson, std::nullopt},
      {{"rooms", "remove", "3", "https://h/s/a/"}, Command::kRoomsRemove, {"3", "https://h/s/a/"}, {}, "",
       OutputStyle::kText, std::nullopt},
      {{"recordings"}, Command::kRecordings, {}, {}, "", OutputStyle::kText, std::nullopt},
      {{"recordings", "--room", "4", "--json", "-v"}, Command::kRecordings, {}, {}, "", OutputStyle::kJson, 4},
      {{"recordings", "--room=12"}, Command::kRecordings, {}, {}, "", OutputStyle::kText, 12},
      {{"--database", "/w.db"}, Command::kWindow, {}, {"database"}, "/w.db", OutputStyle::kText, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto parsed = ParseCommandLine(c.args, Settings{}, &error);
    ASSERT_TRUE(parsed) << Shown(c.args) << error;
    EXPECT_EQ(parsed->command, c.command) << Shown(c.args);
    EXPECT_EQ(parsed->links, c.links) << Shown(c.args);
    // givenSettings is compared as a vector, so order and duplicates matter.
    EXPECT_EQ(parsed->givenSettings, c.given) << Shown(c.args);
    EXPECT_EQ(parsed->database, c.database) << Shown(c.args);
    EXPECT_EQ(parsed->output, c.output) << Shown(c.args);
    EXPECT_EQ(parsed->room, c.room) << Shown(c.args);
  }

  // rooms needs a subcommand, and an unknown one is named back. The "must come first" rule applies
  // to rooms too. --room must be a whole number from 1. Option errors name the full command, such
  // as "rooms list", and record rejects --database.
  const std::vector<std::pair<Args, std::string>> errors = {
      {{"rooms"}, "rooms needs one of add, list, remove"},
      {{"rooms", "show"}, "rooms needs one of add, list, remove, not show"},
      {{"rooms", "add"}, "rooms add needs a share link"},
      {{"rooms", "remove"}, "rooms remove needs a room's id or link"},
      {{"rooms", "list", "extra"}, "unexpected argument extra"},
      {{"recordings", "7"}, "unexpected argument 7"},
      {{"-o", "/x", "rooms", "list"}, "the command rooms must come first"},
      {{"recordings", "--room"}, "option --room needs a value"},
      {{"recordings", "--room", "0"}, "--room needs a room's id (a whole number from 1), not \"0\""},
      {{"recordings", "--room=two"}, "--room needs a room's id (a whole number from 1), not \"two\""},
      {{"rooms", "list", "--room", "1"}, "--room is no option of rooms list"},
      {{"rooms", "list", "-o", "/x"}, "-o is no option of rooms list"},
      {{"rooms", "add", "--duration", "3", "L"}, "--duration is no option of rooms add"},
      {{"rooms", "add", "--json", "L"}, "--json is no option of rooms add"},
      {{"recordings", "-q"}, "-q is no option of recordings"},
      {{"record", "--database", "/s.db", "L"}, "--database is no option of record"},
      {{"rooms", "list", "--database="}, "--database needs a file, sqlite:FILE or postgresql://USER@HOST/DB"},
  };
  for (const auto& [args, reason] : errors) {
    std::string error;
    // Each case must fail with exactly this text, and all cases run even after a mismatch.
    EXPECT_FALSE(ParseCommandLine(args, Settings{}, &error)) << Shown(args);
    EXPECT_EQ(error, reason) << Shown(args);
  }
}

// The config file names the store for every command; its recording settings are
// the program's, so `rooms add` does not count them as given for the room.
TEST(CommandLineParse, TheConfigFileNamesTheStoreButGivesNoRoomOptions) {
  TempDir dir;
  const std::string config = dir.File("config");
  // The file gives the database, the output directory and a split time. All three apply to the
  // invocation, but none counts as given for the room.
  WriteTextFile(config, "database = /from-file.db\noutput = /from-file\nsplit-time = 60\n");
  std::string error;
  const auto added = ReadInvocation({"rooms", "add", "--config", config, "--remux", "mp4", "L"}, &error);
  ASSERT_TRUE(added) << error;
  EXPECT_EQ(added->database, "/from-file.db");
  EXPECT_EQ(added->outputDirectory, "/from-file");
  // Only remux, which came from the command line, is listed as given. The file's output and
  // split-time are applied without being listed.
  EXPECT_EQ(added->givenSettings, Args{"remux"});
  // The file's remux-delete is the recording program's: no contradiction of a
  // room's own --remux none.
  WriteTextFile(dir.File("remuxing"), "remux = mp4\nremux-delete = yes\n");
  // The file's "remux-delete = yes" together with the command line's "--remux none" is not an
  // error. The "--remux-delete needs --remux mp4" check does not reach the file's key here.
  const auto plain = ReadInvocation({"rooms", "add", "--config", dir.File("remuxing"), "--remux", "none", "L"}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->remuxMp4);
  // The command line's --database wins over the file's database, as for every other setting.
  const auto listed = ReadInvocation({"rooms", "list", "--config", config, "--database", "/cli.db"}, &error);
  ASSERT_TRUE(listed) << error;
  EXPECT_EQ(listed->database, "/cli.db");
}

}  // namespace
}  // namespace liverec
