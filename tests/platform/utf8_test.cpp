// Reading UTF-8: which sequences are characters, which are controls, and where a
// text may be cut.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace liverec {
namespace {

TEST(Utf8, SequencesControlsAndCuts) {
  const struct {
    std::string text;
    std::size_t length;
    int control;
  } sequences[] = {
      {"a", 1, -1},          {"\n", 1, '\n'},           {"\x7F", 1, 0x7F},
      {"\xC2\x9B", 2, 0x9B}, {"\xC2\xA0", 2, -1},       {"\xE7\x9B\xB4", 3, -1},
      {"\xF0\x9F\x8E\xA5", 4, -1},
      // Stray, truncated, overlong, surrogate, past U+10FFFF.
      {"\x80", 0, -1},       {"\xE7\x9B", 0, -1},       {"\xC0\xAF", 0, -1},
      {"\xED\xA0\x80", 0, -1}, {"\xF4\x90\x80\x80", 0, -1},
  };
  for (const auto& c : sequences) {
    EXPECT_EQ(Utf8SequenceLength(c.text), c.length) << c.text;
    if (c.length > 0) {
      EXPECT_EQ(Utf8ControlCode(c.text, c.length), c.control) << c.text;
    }
  }
  const std::string text = "ab\xE7\x9B\xB4\xE6\x92\xAD";  // ab直播
  EXPECT_EQ(Utf8Prefix(text, 100), text);
  EXPECT_EQ(Utf8Prefix(text, 5), "ab\xE7\x9B\xB4");
  EXPECT_EQ(Utf8Prefix(text, 4), "ab");
  EXPECT_EQ(Utf8Prefix(text, 0), "");
  EXPECT_EQ(Utf8Prefix("a\xFF\xFF", 2), "a\xFF");
}

}  // namespace
}  // namespace liverec
