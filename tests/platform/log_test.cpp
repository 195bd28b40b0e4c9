/*
 * Tests the log module's two jobs: escaping control characters in text bound for a terminal, and
 * gating messages by a process-wide level. The escaper keeps printable text, including multibyte
 * UTF-8, and writes controls, DEL, C1 controls and invalid UTF-8 bytes as \xNN. Backslashes are
 * doubled so that an escape can't be forged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"

namespace liverec {
namespace {

TEST(EscapeControlCharacters, KeepsTextAndEscapesWhatATerminalWouldObey) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"直播 录制", "直播 录制"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},         // CSI as a C1 control
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},               // U+00A0 is text
      {"bad \xff\xfe", "bad \\xff\\xfe"},                // not UTF-8
      {"cut \xe7\x9b", "cut \\xe7\\x9b"},                // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
}

TEST(Log, IsOffByDefaultAndFollowsTheLevel) {
  // The test environment sets no LIVEREC_LOG.
  EXPECT_FALSE(LogEnabled(LogLevel::kError));
  SetLogLevel(LogLevel::kWarning);
  EXPECT_TRUE(LogEnabled(LogLevel::kError));
  EXPECT_TRUE(LogEnabled(LogLevel::kWarning));
  EXPECT_FALSE(LogEnabled(LogLevel::kInfo));
  EXPECT_FALSE(LogEnabled(LogLevel::kOff));

  // Capture starts before both calls, so the expected text shows that the debug message, below the
  // warning level, wrote nothing.
  testing::internal::CaptureStderr();
  Log(LogLevel::kWarning, "capture", "refused\n\x1b[2Jnext");
  Log(LogLevel::kDebug, "capture", "not shown");
  // Only the message body is escaped; the prefix is added before it and the single trailing
  // newline after it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "liverec: warning: capture: refused\\x0a\\x1b[2Jnext\n");
  // The level persists across tests in the process, so it is put back to off.
  SetLogLevel(LogLevel::kOff);
  EXPECT_FALSE(LogEnabled(LogLevel::kError));
}

}  // namespace
}  // namespace liverec
