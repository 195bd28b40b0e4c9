#include <gtest/gtest.h>

#include "script/regex_object.h"
#include "tests/script/support.h"

namespace liverec {
namespace {

struct SearchCase {
  const char* name;
  const char* pattern;  // UTF-8 in the table, code page 936 at the call
  const char* target;
  bool caseSensitive;
  bool multiline;
  bool global;
  bool substituteQuotes;
  bool searched;
  int count;
  const char* firstMatch;
  const char* firstSubMatch;
};

// Flags: case-sensitive, multiline, global, substitute quotes. The defaults of
// Search are false, true, true, false.
const SearchCase kSearchCases[] = {
    {"no match", R"((\d{19}))", "no digits here", false, true, true, false, true, 0, "", ""},
    {"room id", R"((\d{19}))", "/share/7123456789012345678/?x=1", false, true, true, false, true, 1,
     "7123456789012345678", "7123456789012345678"},
    {"rejected pattern", "(abc", "abc", false, true, true, false, false, 0, "", ""},
    {"ignores case by default", "ABC", "xabcx ABC", false, true, true, false, true, 2, "abc", ""},
    {"case-sensitive", "ABC", "xabcx ABC", true, true, true, false, true, 1, "ABC", ""},
    {"caret per line by default", "^b", "a\nb", false, true, true, false, true, 1, "b", ""},
    {"caret at start only", "^b", "a\nb", false, false, true, false, true, 0, "", ""},
    {"dollar at the very end only", "a$", "a\n", false, false, true, false, true, 0, "", ""},
    {"first match only", "a", "aaa", false, true, false, false, true, 1, "a", ""},
    {"dot skips line feed", "a.b", "a\nb a\rb", false, true, true, false, true, 1, "a\rb", ""},
    {"meta charset", R"(<meta.+?charset=[^\w]?([-\w]+))",
     R"(<html><META http-equiv="Content-Type" content="text/html; charset=GB2312"></head>)", false,
     true, true, false, true, 1, R"(<META http-equiv="Content-Type" content="text/html; charset=GB2312)",
     "GB2312"},
    {"meta charset quoted", R"(<meta.+?charset=[^\w]?([-\w]+))", R"(<meta charset="utf-8" />)",
     false, true, true, false, true, 1, R"(<meta charset="utf-8)", "utf-8"},
    {"substituted quotes", R"(#引号(\d+)#引号)", R"(x "123" y "45")", false, true, true, true, true,
     2, R"("123")", "123"},
    {"placeholder kept without substitution", R"(#引号(\d+))", R"(#引号7)", false, true, true, false,
     true, 1, "#引号7", "7"},
    {"unicode escape", R"(\u4e2d(.))", "中文", false, true, true, false, true, 1, "中文", "文"},
    {"unset group reads empty", "(x)?b", "b", false, true, true, false, true, 1, "b", ""},
};

class RegexSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearch, FindsWhatTheFlagsSay) {
  const SearchCase& c = GetParam();
  RegexObject regex;
  EXPECT_EQ(regex.Search(Gbk(c.pattern), Gbk(c.target), c.caseSensitive, c.multiline, c.global,
                         c.substituteQuotes),
            c.searched);
  EXPECT_EQ(regex.MatchCount(), c.count);
  EXPECT_EQ(regex.MatchText(1), Gbk(c.firstMatch));
  EXPECT_EQ(regex.SubMatchText(1, 1), Gbk(c.firstSubMatch));
}

INSTANTIATE_TEST_SUITE_P(RegexObject, RegexSearch, testing::ValuesIn(kSearchCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(RegexObject, DefaultFlagsIgnoreCaseMultilineGlobal) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("^ab", "AB1\nab2\nx"));
  EXPECT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.MatchText(2), "ab");
}

TEST(RegexObject, SubstitutedPatternIsWhatGetPatternShows) {
  RegexObject regex;
  EXPECT_EQ(regex.GetPattern(), "");
  ASSERT_TRUE(regex.Search(Gbk(R"(#引号(\d+)#引号)"), "", false, true, true, true));
  EXPECT_EQ(regex.GetPattern(), R"x("(\d+)")x");
}

struct PositionCase {
  const char* pattern;
  const char* target;
  int matchIndex;
  int subIndex;  // 0: the whole match
  const char* text;
  int bytePosition;
};

const PositionCase kPositionCases[] = {
    {"abc", "中文abc", 1, 0, "abc", 4},              // FirstIndex 2, bytes 4
    {"(b)c", "中文abc", 1, 1, "b", 5},               // from the whole match's FirstIndex
    {"abc", "abc", 1, 0, "abc", 0},                   // a start below 1 counts as 1
    {"a", "中a中a", 2, 0, "a", 2},                   // the same text after FirstIndex is found first
    {"abc", "中文abc", 2, 0, "", -2},                // no second match
    {"(x)?abc", "中文abc", 1, 1, "", -2},            // group that did not take part
    {"a", "中ab", 1, 0, "a", 2},
};

TEST(RegexObject, BytePositionsAreFoundFromFirstIndex) {
  for (const PositionCase& c : kPositionCases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.target);
    RegexObject regex;
    ASSERT_TRUE(regex.Search(Gbk(c.pattern), Gbk(c.target)));
    int position = 99;
    const std::string text = c.subIndex == 0 ? regex.MatchText(c.matchIndex, &position)
                                             : regex.SubMatchText(c.matchIndex, c.subIndex, &position);
    EXPECT_EQ(text, Gbk(c.text));
    EXPECT_EQ(position, c.bytePosition);
  }
}

TEST(RegexObject, ReadsBeforeAnySearchAreEmpty) {
  RegexObject regex;
  int position = 99;
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1, &position), "");
  EXPECT_EQ(position, -2);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.Replace("x"), "");
}

TEST(RegexObject, RejectedPatternLeavesEveryReadEmpty) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(a)(b)", "ab"));
  EXPECT_EQ(regex.SubMatchCount(), 2);
  EXPECT_FALSE(regex.Search("[a", "ab"));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.Replace("x"), "");
  EXPECT_EQ(regex.GetPattern(), "[a");
}

struct ReplaceCase {
  const char* pattern;
  const char* target;
  bool global;
  const char* replacement;
  const char* expected;
};

const ReplaceCase kReplaceCases[] = {
    {R"((\w+)@(\w+))", "a@b c@d", true, "$2@$1", "b@a d@c"},
    {R"((\w+)@(\w+))", "a@b c@d", false, "$2@$1", "b@a c@d"},
    {"b", "abc", true, "[$&]", "a[b]c"},
    {"b", "abc", true, "[$`|$']", "a[a|c]c"},
    {"b", "abc", true, "$$", "a$c"},
    {"(b)", "abc", true, "$2$0$", "a$2$0$c"},       // no group 2, no $0: literal
    {"(b)", "abc", true, "$10", "ab0c"},            // one group: $1 then "0"
    {"(x)?b", "abc", true, "<$1>", "a<>c"},         // group that did not take part
    {"中", "中文中", true, "英", "英文英"},
    {"a*", "baaa", true, "-", "-b--"},              // empty matches move on
    {"", "ab", true, "-", "-a-b-"},
    {"", "", true, "-", "-"},
};

TEST(RegexObject, ReplaceExpandsReferences) {
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.target + " by " + c.replacement);
    RegexObject regex;
    ASSERT_TRUE(regex.Search(Gbk(c.pattern), Gbk(c.target), false, true, c.global));
    EXPECT_EQ(regex.Replace(Gbk(c.replacement)), Gbk(c.expected));
  }
}

TEST(RegexObject, CopiesShareMatchesAndKeepTheirTarget) {
  RegexObject first;
  ASSERT_TRUE(first.Search("(b)", "abc"));
  RegexObject copy(first);
  ASSERT_TRUE(first.Search("x", "xyz"));
  EXPECT_EQ(copy.MatchText(1), "b");
  EXPECT_EQ(copy.Replace("B"), "aBc");
  copy = first;
  EXPECT_EQ(copy.MatchText(1), "x");
}

// Without the match limit this search would backtrack for longer than any test
// run lasts: the test's own time limit is what catches a missing limit.
TEST(RegexObject, CatastrophicBacktrackingFailsQuickly) {
  const std::string target = std::string(5000, 'a') + "b";
  for (bool global : {false, true}) {
    RegexObject regex;
    EXPECT_FALSE(regex.Search("(a+)+$", target, false, true, global));
    EXPECT_EQ(regex.MatchCount(), 0);
  }
}

}  // namespace
}  // namespace liverec
