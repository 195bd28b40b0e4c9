// Code-page conversions on iconv.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace liverec {
namespace {

#define GBK_ZHONGWEN "\xD6\xD0\xCE\xC4"  // 中文

ByteData Bytes(std::string_view text) { return ByteData(text.begin(), text.end()); }

TEST(CodePage936, ConvertsBothWays) {
  EXPECT_EQ(AnsiToUtf16(GBK_ZHONGWEN "a"), u"中文a");
  EXPECT_EQ(Utf16ToAnsi(u"中文a"), GBK_ZHONGWEN "a");
  EXPECT_EQ(AnsiToUtf16("\x80"), u"€");
  EXPECT_EQ(AnsiToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(AnsiToUtf16(""), u"");
  EXPECT_EQ(Utf16ToAnsi(u""), "");
}

TEST(CodePage936, ReplacesWhatItCannotConvert) {
  // Invalid GBK: a lead byte followed by a byte that cannot follow it, a lone
  // lead byte at the end.
  EXPECT_EQ(AnsiToUtf16("a\x81\x20" "b"), u"a\uFFFD b");
  EXPECT_EQ(AnsiToUtf16("a\xB0"), u"a\uFFFD");
  EXPECT_EQ(AnsiToUtf16("\xFF" "a"), u"\uFFFDa");
  // Characters code page 936 cannot hold: one "?" per character, surrogate
  // pairs included.
  EXPECT_EQ(Utf16ToAnsi(u"a\U0001F600b"), "a?b");
  EXPECT_EQ(Utf16ToAnsi(u"\u0E01x"), "?x");  // Thai
  EXPECT_EQ(Utf16ToAnsi(std::u16string{u'a', char16_t(0xDC00), u'b'}), "a?b");
  EXPECT_EQ(Utf16ToAnsi(std::u16string{u'a', char16_t(0xD800)}), "a?");
}

TEST(Utf8, ConvertsAndReplacesInvalidSequences) {
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8\xAD\xE6\x96\x87"), u"中文");
  EXPECT_EQ(Utf16ToUtf8(u"中文\U0001F600"), "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
}

TEST(Charsets, DecodesWebCharsets) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::u16string expected;
  };
  const Case cases[] = {
      {"utf-8", "\xE4\xB8\xAD", u"中"},
      {"UTF8", "\xE4\xB8\xAD", u"中"},
      {"gbk", GBK_ZHONGWEN, u"中文"},
      {"GB2312", GBK_ZHONGWEN, u"中文"},
      {" gb2312 ", GBK_ZHONGWEN, u"中文"},
      {"gb18030", GBK_ZHONGWEN, u"中文"},
      {"big5", "\xA4\xA4", u"中"},
      {"shift_jis", "\x93\xFA", u"日"},
      {"iso-8859-1", "\xE9", u"é"},
      {"windows-1252", "\x80", u"€"},
      {"unicode", std::string("a\0", 2), u"a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCharset(Bytes(c.bytes), c.charset), std::optional<std::u16string>(c.expected))
        << c.charset;
  }
  EXPECT_EQ(DecodeCharset(Bytes("a\xFF" "b"), "utf-8"), std::optional<std::u16string>(u"a\uFFFDb"));
}

TEST(Charsets, RefusesUnknownNames) {
  for (const char* charset : {"no-such-charset", "", "utf-8//IGNORE", "gbk//TRANSLIT"}) {
    EXPECT_EQ(DecodeCharset(Bytes("abc"), charset), std::nullopt) << charset;
    EXPECT_EQ(EncodeCharset(u"abc", charset), std::nullopt) << charset;
  }
}

TEST(Charsets, EncodesWithQuestionMarksInTheTargetCharset) {
  EXPECT_EQ(EncodeCharset(u"中文", "gb2312"), std::optional<ByteData>(Bytes(GBK_ZHONGWEN)));
  EXPECT_EQ(EncodeCharset(u"a中", "iso-8859-1"), std::optional<ByteData>(Bytes("a?")));
  EXPECT_EQ(EncodeCharset(u"é", "utf-8"), std::optional<ByteData>(Bytes("\xC3\xA9")));
  // UTF-16 output keeps its two-byte units even for the replacement.
  EXPECT_EQ(EncodeCharset(std::u16string{u'a', char16_t(0xDC00)}, "unicode"),
            std::optional<ByteData>(Bytes(std::string("a\0?\0", 4))));
}

TEST(Charsets, ReplacementsReadBackInStatefulCharsets) {
  // The replacement for a character the charset cannot hold is written in the
  // initial shift state: inside a double-byte run its "?" would read as half of
  // a double-byte character and take the next character with it.
  for (const char* charset : {"iso-2022-jp", "iso-2022-kr", "cp937", "ibm930"}) {
    const std::optional<ByteData> encoded = EncodeCharset(u"日\U0001F600本", charset);
    ASSERT_TRUE(encoded.has_value()) << charset;
    EXPECT_EQ(DecodeCharset(*encoded, charset), std::optional<std::u16string>(u"日?本")) << charset;
  }
}

}  // namespace
}  // namespace liverec
