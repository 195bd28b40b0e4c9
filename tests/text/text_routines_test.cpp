// Text, header and code-page routines of the HTTP client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/header_text.h"
#include "platform/codepage.h"
#include "platform/text_routines.h"

namespace liverec {
namespace {

#define GBK_ZHONGWEN "\xD6\xD0\xCE\xC4"   // 中文
#define GBK_WITH_QUOTE_LIKE "\x81\x5C"    // 乗: second byte '\'
#define GBK_WITH_LOWER_A "\x81\x61"       // 乤: second byte 'a'

TEST(TextBetween, CutsBetweenTheDelimiters) {
  struct Case {
    const char* name;
    std::string text, left, right;
    int start;
    CaseMode mode;
    std::string expected;
  };
  // The rows expect kQuotePlaceholder to match a '"' character in the text, both alone and inside
  // a longer delimiter such as "href=" followed by the placeholder.
  const std::string placeholder(kQuotePlaceholder);
  // The right delimiter is searched only after the left one ends. So "aXa" with "a" on both sides
  // gives "X", and a right delimiter that occurs only before the left one gives "". A missing left
  // delimiter also gives "". In "no case folding of second bytes", IgnoreAscii passes over byte 61
  // inside GBK_WITH_LOWER_A and matches the final 'A'.
  const std::vector<Case> cases = {
      {"quote placeholder", "a\"b\"c", placeholder, placeholder, 1, CaseMode::IgnoreAscii, "b"},
      {"plain quotes", "a\"b\"c", "\"", "\"", 1, CaseMode::IgnoreAscii, "b"},
      {"placeholder inside a delimiter", "href=\"x\"", "href=" + placeholder, placeholder, 1,
       CaseMode::IgnoreAscii, "x"},
      {"case ignored by default", "Set-Cookie: a=1; Path=/", "set-cookie:", ";", 1,
       CaseMode::IgnoreAscii, " a=1"},
      {"case sensitive", "Set-Cookie: a=1; Path=/", "set-cookie:", ";", 1, CaseMode::Sensitive, ""},
      {"right only before left", "b]a[", "[", "]", 1, CaseMode::IgnoreAscii, ""},
      {"left missing", "abc", "x", "c", 1, CaseMode::IgnoreAscii, ""},
      {"empty between", "[]", "[", "]", 1, CaseMode::IgnoreAscii, ""},
      {"start position skips the first", "[a][b]", "[", "]", 2, CaseMode::IgnoreAscii, "b"},
      {"right search starts after left", "aXa", "a", "a", 1, CaseMode::IgnoreAscii, "X"},
      {"double-byte text between", "<" GBK_ZHONGWEN ">", "<", ">", 1, CaseMode::IgnoreAscii, GBK_ZHONGWEN},
      {"delimiter not inside a character", "[" GBK_WITH_QUOTE_LIKE "\\]", "[", "\\", 1,
       CaseMode::IgnoreAscii, GBK_WITH_QUOTE_LIKE},
      {"no case folding of second bytes", "x" GBK_WITH_LOWER_A "A", "x", "a", 1, CaseMode::IgnoreAscii,
       GBK_WITH_LOWER_A},
  };
  for (const Case& c : cases) {
    // The row name is streamed with a failure so the failing row is named.
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.mode), c.expected) << c.name;
  }
}

TEST(TextBetween, DefaultsIgnoreCaseFromTheFirstByte) {
  // With start and mode left out, the search begins at byte 1 and ignores ASCII case, so "<a>" and
  // "</A>" match "<A>" and "</a>".
  EXPECT_EQ(TextBetween("<A>x</a>", "<a>", "</A>"), "x");
}

TEST(DelimiterCuts, BeforeFirstAndAfterLast) {
  // TextBeforeDelimiter cuts at the first exact-case occurrence and gives "" when the delimiter is
  // absent. So ":  " with two spaces fails on "Location: x".
  EXPECT_EQ(TextBeforeDelimiter("Location: x", ": "), "Location");
  EXPECT_EQ(TextBeforeDelimiter("Location x", ": "), "");
  EXPECT_EQ(TextBeforeDelimiter("a: b: c", ": "), "a");
  EXPECT_EQ(TextBeforeDelimiter("Location: x", ":  "), "");
  EXPECT_EQ(TextBeforeDelimiter("Ab", "b"), "A");
  EXPECT_EQ(TextBeforeDelimiter("AB", "b"), "");  // exact case

  // TextAfterDelimiter takes the text after the last occurrence. It gives "" when the delimiter is
  // absent, empty, or ends the text.
  EXPECT_EQ(TextAfterDelimiter("a: b: c", ": "), "c");
  EXPECT_EQ(TextAfterDelimiter("a: b: ", ": "), "");
  EXPECT_EQ(TextAfterDelimiter("abc", ": "), "");
  EXPECT_EQ(TextAfterDelimiter("xAx", "a"), "");  // exact case
  // The 5C byte inside GBK_WITH_QUOTE_LIKE is a second byte, not a backslash. So the last
  // delimiter is the one at byte 2, and the result begins with "b".
  EXPECT_EQ(TextAfterDelimiter("a\\b" GBK_WITH_QUOTE_LIKE "c", "\\"), "b" GBK_WITH_QUOTE_LIKE "c");
  EXPECT_EQ(TextAfterDelimiter("abc", ""), "");
}

TEST(CapitalizeFirst, UpperCasesAnAsciiFirstLetter) {
  // Only an ASCII lowercase first byte is raised. Digits, capitals and double-byte first
  // characters come back unchanged.
  EXPECT_EQ(CapitalizeFirst("accept"), "Accept");
  EXPECT_EQ(CapitalizeFirst("Accept"), "Accept");
  EXPECT_EQ(CapitalizeFirst("1a"), "1a");
  EXPECT_EQ(CapitalizeFirst(""), "");
  EXPECT_EQ(CapitalizeFirst(GBK_ZHONGWEN), GBK_ZHONGWEN);
}

TEST(NormalizeHeaderNames, CapitalisesNamesAndDropsLinesWithoutColon) {
  struct Case {
    const char* name;
    std::string block, expected;
  };
  // Lines are split on CR LF, and each line without a colon is dropped, empty lines included. The
  // surviving lines are rejoined with CR LF and no trailing CR LF. The rows expect the name's
  // first byte, and each byte after a '-', to be upper-cased, with everything else untouched. So
  // "cONTENT-tYPE" gives "CONTENT-TYPE", and " x" keeps its lowercase x because a space comes
  // first.
  const std::vector<Case> cases = {
      {"two lines and an empty one", "user-agent: x\r\naccept-encoding: gzip\r\n\r\n",
       "User-Agent: x\r\nAccept-Encoding: gzip"},
      {"value untouched", "x-requested-with: xml-http", "X-Requested-With: xml-http"},
      {"line without colon dropped", "GET / HTTP/1.1\r\nhost: a", "Host: a"},
      {"rest of name unchanged", "cONTENT-tYPE: a", "CONTENT-TYPE: a"},
      {"trailing dash kept", "a-: b", "A-: b"},
      {"spaces belong to the name", " x: y", " x: y"},
      {"empty block", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeHeaderNames(c.block), c.expected) << c.name;
  }
}

TEST(HeaderValue, ReadsTheFirstLineThatBeginsWithTheName) {
  // A line must start with the exact-case name followed by ": ". "connection" and "Location:x"
  // without the space give "". Of two matching lines, only the first value is returned.
  EXPECT_EQ(HeaderValue("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", "Connection"), "keep-alive");
  EXPECT_EQ(HeaderValue("connection: close", "Connection"), "");
  EXPECT_EQ(HeaderValue("Set-Cookie: a=1\r\nSet-Cookie: b=2", "Set-Cookie"), "a=1");
  EXPECT_EQ(HeaderValue("Location:x", "Location"), "");
  EXPECT_EQ(HeaderValue("", "Location"), "");
}

TEST(CodePageRoutines, TextToUtf16AddsATerminator) {
  // Empty text gives no bytes at all, not even a terminator. Other texts get two zero bytes at the
  // end. Conversion stops at an embedded zero byte, so "a\0b" yields only "a".
  EXPECT_EQ(TextToUtf16(""), ByteData{});
  EXPECT_EQ(TextToUtf16("a"), (ByteData{'a', 0, 0, 0}));
  EXPECT_EQ(TextToUtf16(GBK_ZHONGWEN), (ByteData{0x2D, 0x4E, 0x87, 0x65, 0, 0}));
  EXPECT_EQ(TextToUtf16(std::string("a\0b", 3)), (ByteData{'a', 0, 0, 0}));
}

TEST(CodePageRoutines, Utf16ToTextEndsAtTheFirstZeroCharacter) {
  // Reading stops at the first zero code unit, and an odd last byte is dropped. A character with
  // no code page 936 form, or an unpaired surrogate, becomes "?".
  EXPECT_EQ(Utf16ToText(ByteData{0x2D, 0x4E, 0x87, 0x65, 0, 0}), GBK_ZHONGWEN);
  EXPECT_EQ(Utf16ToText(ByteData{'a', 0, 0, 0, 'b', 0}), "a");
  EXPECT_EQ(Utf16ToText(ByteData{'a', 0, 'b'}), "a");  // odd last byte ignored
  EXPECT_EQ(Utf16ToText(ByteData{}), "");
  EXPECT_EQ(Utf16ToText(ByteData{0x3D, 0xD8, 0x00, 0xDE, 'x', 0}), "?x");  // U+1F600 has no 936 form
  EXPECT_EQ(Utf16ToText(ByteData{0x00, 0xD8, 'x', 0}), "?x");              // unpaired surrogate
  EXPECT_EQ(Utf16ToText(TextToUtf16("\x80\xA1\xA1")), "\x80\xA1\xA1");    // euro sign, full-width space
}

TEST(CodePageRoutines, Utf8ToAnsiConvertsTheWholeText) {
  // Unlike TextToUtf16, an embedded zero byte passes through here. Each invalid, cut-off or
  // unmappable sequence becomes one "?". The 1 MiB input checks that a large text comes back
  // whole.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87"), GBK_ZHONGWEN);
  EXPECT_EQ(Utf8ToAnsi("{\"a\":\"\xE7\x9B\xB4\xE6\x92\xAD\"}"), "{\"a\":\"\xD6\xB1\xB2\xA5\"}");  // 直播
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80!"), "?!");   // no 936 form
  EXPECT_EQ(Utf8ToAnsi("a\xFF" "b"), "a?b");          // invalid UTF-8
  EXPECT_EQ(Utf8ToAnsi("a\xE4\xB8"), "a?");           // cut-off sequence
  EXPECT_EQ(Utf8ToAnsi(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Utf8ToAnsi(""), "");
  const std::string large(1 << 20, 'x');
  EXPECT_EQ(Utf8ToAnsi(large), large);
}

// The direct conversion gives what the way through UTF-16 gives, also for UTF-8
// that is malformed in the awkward ways.
TEST(CodePageRoutines, Utf8ToAnsiMatchesTheWayThroughUtf16) {
  // Each input is malformed or unusual UTF-8: surrogates, overlong forms, values above U+10FFFF, a
  // five-byte form, stray continuation bytes, and a cut-off end. The direct conversion must match
  // the two-step conversion for each of them.
  const std::vector<std::string> inputs = {
      "\xED\xA0\x80z",          // an encoded surrogate
      "\xC0\xAFz",              // overlong '/'
      "\xF4\x90\x80\x80z",      // beyond U+10FFFF
      "\xEF\xBB\xBF" "a",       // byte-order mark
      "\xE2\x82\xAC\xC2\xA0z",  // euro sign, no-break space
      "\xE4\xB8\xAD\x80\x80\xE6\x96\x87",
      "\xF8\x88\x80\x80\x80z",  // a five-byte form
      "a\xF0\x9F",
  };
  for (const std::string& input : inputs) {
    // PrintToString escapes the raw bytes, so a failure shows which input broke.
    EXPECT_EQ(Utf8ToAnsi(input), Utf16ToAnsi(Utf8ToUtf16(input))) << ::testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace liverec
