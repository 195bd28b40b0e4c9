// Recording files' names from a template, made safe as one file name, and the
// JSON strings of record --json (the same hostile texts: titles, paths, links).
#include "shell/name_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/json_line.h"

namespace liverec {
namespace {

TEST(NameTemplate, ExpandsPlaceholdersAndMakesTheNameSafe) {
  NameFields fields;
  fields.roomId = "7311111111111111111";
  fields.timestamp = "1733990000123";
  fields.date = "20241212";
  fields.time = "075320";
  const std::string longTitle(300, 'x');
  const std::string chinese = "\xE6\xBC\x94\xE7\xA4\xBA";  // 演示, 6 bytes
  std::string manyChinese;  // 240 bytes: 1 + 66 characters of 3 bytes fit in 200
  for (int i = 0; i < 40; ++i) manyChinese += chinese;
  struct Case {
    std::string nameTemplate;
    std::string title;
    std::string name;
  };
  const std::vector<Case> cases = {
      // The default gives the bare timestamp: the names files always had.
      {"{ts}", "", "1733990000123"},
      {"{room}-{date}-{time}", "", "7311111111111111111-20241212-075320"},
      {"{title} {date}", chinese + "\xE7\x9B\xB4\xE6\x92\xAD", chinese + "\xE7\x9B\xB4\xE6\x92\xAD 20241212"},
      // A slash never makes a folder, control characters (C0, DEL, C1) never
      // reach the name, nor does invalid UTF-8.
      {"{title}", "a/b\\c", "a_b\\c"},
      {"{title}", "../../etc/passwd", "_.._etc_passwd"},
      {"{title}", "x\n\x1B[31my\x7F\xC2\x9B", "x__[31my__"},
      {"{title}", "bad\xFF\xC3(utf8", "bad__(utf8"},
      // No hidden file, no name of dots or spaces; without a title the rest stays.
      {"{title}", ".hidden", "hidden"},
      {"{title}{ts}", " . .", "1733990000123"},
      {"{title}", "", "1733990000123"},
      {"{title}", "...", "1733990000123"},
      {"{title} -{room}", "", "-7311111111111111111"},
      {"  lead and trail  ", "", "lead and trail"},
      // A long name is cut to the limit, never inside a character.
      {"{title}", longTitle, std::string(kMaxNameBytes, 'x')},
      {"a{title}", manyChinese, "a" + manyChinese.substr(0, 198)},
  };
  for (const Case& c : cases) {
    fields.title = c.title;
    const std::string name = ExpandNameTemplate(c.nameTemplate, fields);
    EXPECT_EQ(name, c.name) << c.nameTemplate << " / " << c.title;
    EXPECT_LE(name.size(), kMaxNameBytes);
  }
}

TEST(NameTemplate, TemplatesAreCheckedAndTimesAreLocal) {
  std::string reason;
  for (const char* good : {"{ts}", "{room}_{title}_{date}{time}", "plain", "a-{ts}-b"}) {
    EXPECT_TRUE(CheckNameTemplate(good, &reason)) << good << ": " << reason;
  }
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{tss}", "knows no placeholder {tss} (only {room}, {ts}, {date}, {time}, {title})"},
      {"{}", "knows no placeholder {} (only {room}, {ts}, {date}, {time}, {title})"},
      {"{room", "has a \"{\" that is never closed"},
      {"room}", "has a \"}\" that closes no placeholder"},
      {"{{ts}}", "knows no placeholder {{ts} (only {room}, {ts}, {date}, {time}, {title})"},
  };
  for (const auto& [nameTemplate, why] : bad) {
    EXPECT_FALSE(CheckNameTemplate(nameTemplate, &reason)) << nameTemplate;
    EXPECT_EQ(reason, why) << nameTemplate;
  }

  // {date} and {time} are the local time of the timestamp itself.
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const NameFields fields = NameFieldsAt("1733990000123");  // 2024-12-12 07:53:20 UTC
  EXPECT_EQ(fields.timestamp, "1733990000123");
  EXPECT_EQ(fields.date, "20241212");
  EXPECT_EQ(fields.time, "155320");
  EXPECT_EQ(NameFieldsAt("").date, "");
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(JsonLine, StringsAreEscapedAndAlwaysValidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain /rec/1.flv", "\"plain /rec/1.flv\""},
      {"\xE7\x9B\xB4\xE6\x92\xAD", "\"\xE7\x9B\xB4\xE6\x92\xAD\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {std::string("nul\0tab\tnl\n", 11), "\"nul\\u0000tab\\u0009nl\\u000a\""},
      {"esc\x1B[31m del\x7F c1\xC2\x9B", "\"esc\\u001b[31m del\\u007f c1\\u009b\""},
      {"bad\xFF\xE6\x92 end", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {"\xF0\x9F\x8E\xA5 emoji", "\"\xF0\x9F\x8E\xA5 emoji\""},
      {"\"~ \x1F\"", "\"\\\"~ \\u001f\\\"\""},  // escapes at both ends of a plain run
      {"", "\"\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << json;

  EXPECT_EQ(JsonLine("progress").Integer("recording", 2).Text("file", "/r/a.flv").Number("kbps", 1999.96, 1).Finish(),
            "{\"event\":\"progress\",\"recording\":2,\"file\":\"/r/a.flv\",\"kbps\":2000.0}");
  EXPECT_EQ(JsonLine("x").Number("seconds", std::nan(""), 3).Finish(), "{\"event\":\"x\",\"seconds\":0.000}");
}

}  // namespace
}  // namespace liverec
