// The program's text conventions on code page 936 texts: double-byte-aware search,
// ASCII-only case folding, splitting and trimming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace liverec {
namespace {

// GBK characters used below. Their second bytes have the values of ASCII
// characters, which is what a byte-wise search gets wrong.
#define GBK_WITH_BACKSLASH "\x81\x5C"  // 乗: second byte '\'
#define GBK_WITH_UPPER_A "\x81\x41"    // 丄: second byte 'A'
#define GBK_WITH_LOWER_A "\x81\x61"    // 乤: second byte 'a'
#define GBK_WITH_PIPE "\x81\x7C"       // 亅: second byte '|'
#define GBK_AH "\xB0\xA1"              // 啊: second byte A1
#define FULL_WIDTH_SPACE "\xA1\xA1"

// start is a 1-based byte position, and expected is the 1-based byte position of the match, or -1
// when there is none.
struct FindCase {
  const char* name;
  std::string text;
  std::string what;
  int start;
  CaseMode mode;
  int expected;
};

// A match must begin on a character boundary. In "not on a second byte", the text bytes are 81 5C
// 5C. Byte 2 is the second half of a character, so "\\" is found at 3, not 2. A start below 1
// counts as 1. An empty needle is found at a start inside the text, and the rows expect -1 for a
// start of 5 in "abc".
TEST(FindText, FindsWholeCharactersOnly) {
  // A lead byte followed by a quote or a line feed is expected to stand alone, so that quote or
  // line feed can still be matched. A lone lead byte at the end can be found too.
  const std::vector<FindCase> cases = {
      {"first byte", "abc", "a", 1, CaseMode::Sensitive, 1},
      {"middle", "abc", "bc", 1, CaseMode::Sensitive, 2},
      {"absent", "abc", "x", 1, CaseMode::Sensitive, -1},
      {"longer than text", "ab", "abc", 1, CaseMode::Sensitive, -1},
      {"from start position", "abab", "ab", 2, CaseMode::Sensitive, 3},
      {"start below one counts as one", "abc", "a", -5, CaseMode::Sensitive, 1},
      {"start past the end", "abc", "c", 4, CaseMode::Sensitive, -1},
      {"empty text", "", "a", 1, CaseMode::Sensitive, -1},
      {"empty needle at start", "abc", "", 2, CaseMode::Sensitive, 2},
      {"empty needle after end", "abc", "", 5, CaseMode::Sensitive, -1},
      {"case differs", "Hello", "LL", 1, CaseMode::Sensitive, -1},
      {"case ignored", "Hello", "LL", 1, CaseMode::IgnoreAscii, 3},
      {"not on a second byte", GBK_WITH_BACKSLASH "\\", "\\", 1, CaseMode::Sensitive, 3},
      {"second byte only", GBK_WITH_BACKSLASH, "\\", 1, CaseMode::Sensitive, -1},
      {"second byte folded", "x" GBK_WITH_UPPER_A, "a", 1, CaseMode::IgnoreAscii, -1},
      {"double-byte chars never fold", GBK_WITH_UPPER_A, GBK_WITH_LOWER_A, 1, CaseMode::IgnoreAscii, -1},
      {"double-byte char found", "ab" GBK_AH "c", GBK_AH "c", 1, CaseMode::IgnoreAscii, 3},
      {"start inside a character", GBK_AH "a", "a", 2, CaseMode::Sensitive, 3},
      {"half a character", GBK_AH, "\xB0", 1, CaseMode::Sensitive, -1},
      {"lone lead byte at end", "a\xB0", "\xB0", 1, CaseMode::Sensitive, 2},
      {"lead byte before a quote stands alone", "\x81\"x\"", "\"", 1, CaseMode::Sensitive, 2},
      {"lead byte before a line feed stands alone", "a\x81\nb", "\n", 1, CaseMode::Sensitive, 3},
      {"bytes above 7F compare unsigned", "\x7F\xFF", "\xFF", 1, CaseMode::Sensitive, 2},
  };
  for (const FindCase& c : cases) {
    // The row name is streamed with a failure so the failing row is named.
    EXPECT_EQ(FindText(c.text, c.what, c.start, c.mode), c.expected) << c.name;
  }
}

TEST(FindText, StaysFastOnLongTexts) {
  // Byte positions are counted from the text's start; a long text is still one pass.
  std::string text;
  // 200000 two-byte characters fill bytes 1 to 400000, so "end" starts at 400001. Start 399999 is
  // the lead byte of the last character, so the search begins on a boundary right before the
  // match.
  for (int i = 0; i < 200000; ++i) text += GBK_AH;
  text += "end";
  EXPECT_EQ(FindText(text, "end"), 400001);
  EXPECT_EQ(FindText(text, "end", 399999), 400001);
}

TEST(CaseFolding, FoldsSingleByteAsciiLettersOnly) {
  // GBK_WITH_UPPER_A keeps its second byte 'A' in lowercasing, and the single byte \xE4 is left as
  // it is in uppercasing. Only single-byte ASCII letters fold.
  EXPECT_EQ(AsciiLower("AbC-" GBK_WITH_UPPER_A "Z"), "abc-" GBK_WITH_UPPER_A "z");
  EXPECT_EQ(AsciiUpper("abc-" GBK_WITH_LOWER_A "z\xE4"), "ABC-" GBK_WITH_LOWER_A "Z\xE4");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase(GBK_WITH_UPPER_A, GBK_WITH_LOWER_A));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("ab", "abc"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
}

TEST(SplitText, FollowsTheSplittingRule) {
  struct Case {
    const char* name;
    std::string text;
    std::string separator;
    std::vector<std::string> expected;
  };
  // An empty last piece is dropped, but empty first and middle pieces are kept. So "," gives one
  // empty piece, and "" gives no pieces. An empty separator returns the whole text as one piece. A
  // separator byte inside a two-byte character does not split.
  const std::vector<Case> cases = {
      {"empty text", "", ",", {}},
      {"no separator", "abc", ",", {"abc"}},
      {"two pieces", "a,b", ",", {"a", "b"}},
      {"empty piece between", "a,,b", ",", {"a", "", "b"}},
      {"no empty last piece", "a,b,", ",", {"a", "b"}},
      {"empty first piece", ",a", ",", {"", "a"}},
      {"separator only", ",", ",", {""}},
      {"two-byte separator", "a=1; b=2; ", "; ", {"a=1", "b=2"}},
      {"bare semicolon does not split", "a=1;b=2", "; ", {"a=1;b=2"}},
      {"separator inside a character", GBK_WITH_PIPE "|x|y", "|", {GBK_WITH_PIPE, "x", "y"}},
      {"CR LF lines", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
      {"empty separator", "abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.separator), c.expected) << c.name;
  }
}

// Only the ASCII space and FULL_WIDTH_SPACE are trimmed, and a full-width space counts only when
// its two bytes form one character. In GBK_AH "\xA1", the pair A1 A1 spans the end of GBK_AH and a
// lone byte, so nothing is trimmed.
TEST(TrimSpaces, RemovesAsciiAndFullWidthSpacesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ascii spaces", "  a b  ", "a b"},
      {"full-width spaces", FULL_WIDTH_SPACE "a" FULL_WIDTH_SPACE, "a"},
      {"mixed", " " FULL_WIDTH_SPACE " a " FULL_WIDTH_SPACE FULL_WIDTH_SPACE, "a"},
      {"tabs and line breaks stay", "\ta\r\n", "\ta\r\n"},
      {"only spaces", " " FULL_WIDTH_SPACE " ", ""},
      {"empty", "", ""},
      {"A1 A1 across two characters stays", GBK_AH "\xA1", GBK_AH "\xA1"},
      {"full-width space after a character", GBK_AH FULL_WIDTH_SPACE, GBK_AH},
      {"lone A1 stays", "a\xA1", "a\xA1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.expected) << c.name;
  }
}

TEST(BytesToText, StopsAtTheFirstZeroByte) {
  // Bytes after the first zero are ignored, so 'c' never appears.
  EXPECT_EQ(BytesToText(ByteData{'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(BytesToText(ByteData{'a', 'b'}), "ab");
  EXPECT_EQ(BytesToText(ByteData{}), "");
}

TEST(ReplaceAll, ReplacesWholeCharactersOnly) {
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "+"), "a+b+c");
  EXPECT_EQ(ReplaceAll(GBK_WITH_BACKSLASH "\\", "\\", "/"), GBK_WITH_BACKSLASH "/");
  // Matches are replaced left to right without overlap: "aaa" takes "aa" at 1, then a lone "a" is
  // left, giving "ba". An empty needle leaves the text unchanged.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "b", ""), "ac");
}

}  // namespace
}  // namespace liverec
