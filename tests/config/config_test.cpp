// The config file: its lines, its errors with file and line, and reading it from
// disk.
#include "cli/config.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

using test::ScopedEnvironment;
using test::TempDir;
using test::WriteTextFile;

// Each case parses one text with ParseConfig. A case that should parse checks all three settings;
// a case that should fail checks only how its error message begins.
TEST(ConfigText, LinesGiveTheirSettingsOrAnErrorWithTheLine) {
  // HOME is fixed so that the "~/Videos/live" case has a known expansion,
  // "/home/user/Videos/live". The old HOME comes back when `home` goes out of scope.
  const ScopedEnvironment home({{"HOME", "/home/user"}});
  struct Case {
    std::string text;
    std::string apiHost;
    std::string output;
    // 0 is what a fresh Settings holds when the text sets no duration, as the cases that parse
    // without a duration line show.
    double duration;
    std::string error;  // empty: the text parses
  };
  const std::vector<Case> cases = {
      {"", "", "", 0, ""},
      {"# only a comment\n\n   \n\t# indented comment\n", "", "", 0, ""},
      {"api-host=127.0.0.1\noutput=/rec\nduration=30\n", "127.0.0.1", "/rec", 30, ""},
      {"  api-host =  example.test  \n\tduration\t=\t2.5\n", "example.test", "", 2.5, ""},
      {"output=/rec\r\nduration=1\r\n", "", "/rec", 1, ""},             // Windows line ends
      {std::string("\xEF\xBB\xBF") + "api-host=h\n", "h", "", 0, ""},   // byte-order mark
      {"output=/a\noutput=/b", "", "/b", 0, ""},                        // the last one wins
      {"output=/rec/#1\n", "", "/rec/#1", 0, ""},                       // '#' inside a value
      {"output=~/Videos/live\n", "", "/home/user/Videos/live", 0, ""},  // no shell to expand ~
      {"output=录像\n", "", "录像", 0, ""},
      {"api-host=h\nbogus=1\n", "", "", 0, "liverec.conf:2: unknown key \"bogus\""},
      {"\n# c\n\nduration = ten\n", "", "", 0,
       "liverec.conf:4: duration needs a positive number of seconds, not \"ten\""},
      {"duration=0", "", "", 0, "liverec.conf:1: duration needs a positive number"},
      {"duration=-5", "", "", 0, "liverec.conf:1: duration needs a positive number"},
      {"duration=inf", "", "", 0, "liverec.conf:1: duration needs a positive number"},
      {"duration=nan", "", "", 0, "liverec.conf:1: duration needs a positive number"},
      {"duration=5s", "", "", 0, "liverec.conf:1: duration needs a positive number"},
      {"api-host=\n", "", "", 0, "liverec.conf:1: api-host needs a host name"},
      {"api-host=a b\n", "", "", 0, "liverec.conf:1: api-host needs a host name without spaces"},
      {"api-host=https://h/\n", "", "", 0, "liverec.conf:1: api-host needs a host name without spaces"},
      {"output=\n", "", "", 0, "liverec.conf:1: output needs a folder"},
      {"output /rec\n", "", "", 0, "liverec.conf:1: expected KEY=VALUE, not \"output /rec\""},
      {"=value\n", "", "", 0, "liverec.conf:1: unknown key \"\""},
      // Options of the command line alone are no keys.
      {"config=/etc/x\n", "", "", 0, "liverec.conf:1: unknown key \"config\""},
      {"help=yes\n", "", "", 0, "liverec.conf:1: unknown key \"help\""},
  };
  for (const Case& c : cases) {
    // A fresh Settings for every case, so a value set by one case cannot show up in the next.
    Settings settings;
    std::string error;
    // "liverec.conf" is the name put before each error's line number; it need not be a real file,
    // since only text is parsed here.
    const bool parsed = ParseConfig(c.text, "liverec.conf", &settings, &error);
    EXPECT_EQ(parsed, c.error.empty()) << c.text << ": " << error;
    if (!c.error.empty()) {
      // rfind anchored at position 0 can only match at the very start, so comparing its result
      // with 0 makes this a starts-with check.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
      // On failure the settings are not compared, so nothing is required of what a failed parse
      // leaves in them.
      continue;
    }
    EXPECT_EQ(settings.apiHost, c.apiHost) << c.text;
    EXPECT_EQ(settings.outputDirectory, c.output) << c.text;
    // An exact floating-point comparison; the expected durations (30, 2.5, 1, 0) are all exactly
    // representable.
    EXPECT_EQ(settings.durationSeconds, c.duration) << c.text;
  }
}

TEST(ConfigFile, MissingUnreadableAndOversizedFiles) {
  TempDir dir;
  const std::string good = dir.File("good");
  WriteTextFile(good, "api-host=h\n");
  const std::string tooLong = dir.File("long");
  // The file holds only '#' characters, which would parse as comments, so only its size can make
  // it fail.
  WriteTextFile(tooLong, std::string(kMaxConfigBytes + 1, '#'));
  const std::string bad = dir.File("bad");
  WriteTextFile(bad, "api-host=h\nwrong\n");
  struct Case {
    std::string path;
    ConfigPresence presence;
    bool loaded;
    std::string apiHost;
    std::string error;  // a part of the error
  };
  // A missing optional file counts as loaded and leaves the settings untouched, which is why
  // apiHost is still "kept".
  const std::vector<Case> cases = {
      {good, ConfigPresence::kRequired, true, "h", ""},
      {dir.File("missing"), ConfigPresence::kOptional, true, "kept", ""},
      {dir.File("missing"), ConfigPresence::kRequired, false, "", dir.File("missing") + " does not exist"},
      {dir.path(), ConfigPresence::kOptional, false, "", "is a folder"},
      {tooLong, ConfigPresence::kOptional, false, "", "is longer than"},
      {bad, ConfigPresence::kOptional, false, "", bad + ":2: expected KEY=VALUE"},
  };
  for (const Case& c : cases) {
    Settings settings;
    // Preset so that a load that reads nothing can be told apart from one that sets apiHost.
    settings.apiHost = "kept";
    std::string error;
    EXPECT_EQ(LoadConfigFile(c.path, c.presence, &settings, &error), c.loaded) << c.path << ": " << error;
    if (c.loaded) {
      EXPECT_EQ(settings.apiHost, c.apiHost) << c.path;
    } else {
      // On failure only a substring is required; the folder and oversize messages are matched by a
      // fragment alone.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    }
  }
}

// The expected path is XDG_CONFIG_HOME + "/liverec/config" when that variable is absolute, else
// HOME + "/.config/liverec/config".
TEST(ConfigFile, DefaultPathFollowsXdgConfigHome) {
  {
    const ScopedEnvironment env({{"XDG_CONFIG_HOME", "/xdg/config"}, {"HOME", "/home/user"}});
    EXPECT_EQ(DefaultConfigFile(), "/xdg/config/liverec/config");
  }
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    // nullopt removes the variable and "rel" is relative; both must fall back to HOME.
    const ScopedEnvironment env({{"XDG_CONFIG_HOME", xdg}, {"HOME", "/home/user"}});
    EXPECT_EQ(DefaultConfigFile(), "/home/user/.config/liverec/config");
  }
}

}  // namespace
}  // namespace liverec
