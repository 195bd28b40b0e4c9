// Cookie merging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cookies.h"

namespace liverec {
namespace {

// Each row merges a sent cookie list with received items. The expected column lists the received
// items first, then each sent item whose name was not received, joined by "; ". For example, sent
// "a=1; b=2" and received "b=3": b was received, so b=2 drops and a=1 follows, giving "b=3; a=1".
TEST(MergeCookies, ReceivedCookiesReplaceSentOnes) {
  struct Case {
    const char* name;
    std::string sent, received, expected;
  };
  // Items split only on "; ". So "a=1;b=2" is one item named "a", and "a=9" replaces it. A value
  // of "deleted" after "=" removes that name from both sides, itself included.
  const std::vector<Case> cases = {
      {"replace by name, received first", "a=1; b=2", "b=3", "b=3; a=1"},
      {"deletion drops both", "c=5", "c=deleted", ""},
      {"nothing sent", "", "a=1; b=2", "a=1; b=2"},
      {"nothing received", "a=1; b=2", "", "a=1; b=2"},
      {"both empty", "", "", ""},
      {"different items of one name kept", "", "a=1; a=2", "a=1; a=2"},
      {"repeated item kept once", "", "a=1; a=1", "a=1"},
      {"no space after semicolon is one item", "a=1;b=2", "a=9", "a=9"},
      {"received trailing separator", "x=1", "a=1; ", "a=1; x=1"},
      {"received trailing semicolon", "x=1", "a=1;", "a=1; x=1"},
      {"sent trailing semicolon", "x=1;", "a=1", "a=1; x=1"},
      {"surrounding spaces", "  x=1  ", " a=1 ", "a=1; x=1"},
      {"full-width spaces trimmed", "\xA1\xA1x=1", "a=1\xA1\xA1", "a=1; x=1"},
      {"names are case sensitive", "A=1", "a=2", "a=2; A=1"},
      {"name trimmed of spaces", "a=1", "a =2", "a =2"},
      {"item without value is its own name", "flag; b=1", "flag", "flag; b=1"},
      {"deleted sent item dropped", "a=deleted; b=1", "", "b=1"},
      {"deleted needs the equals sign", "", "adeleted", "adeleted"},
      {"value with equals signs", "t=a=b", "u=1", "u=1; t=a=b"},
      {"repeated sent name keeps the first", "a=1; a=2", "", "a=1"},
      {"order of received items kept", "z=0", "c=3; b=2; a=1", "c=3; b=2; a=1; z=0"},
  };
  for (const Case& c : cases) {
    // The row name goes with a failure, so one table reports each bad row on its own.
    EXPECT_EQ(MergeCookies(c.sent, c.received), c.expected) << c.name;
  }
}

TEST(CookieName, IsThePartBeforeTheFirstEqualsSign) {
  EXPECT_EQ(CookieName("a=1"), "a");
  // Spaces around the name are trimmed, and only the first "=" ends it. So " a =1=2" gives "a",
  // while "=1" gives an empty name.
  EXPECT_EQ(CookieName(" a =1=2"), "a");
  EXPECT_EQ(CookieName(" flag "), "flag");
  EXPECT_EQ(CookieName("=1"), "");
  EXPECT_EQ(CookieName(""), "");
}

TEST(CookieLists, NamesItemsAndDistinctJoins) {
  const std::vector<std::string> items = {"a=1", "B=2", "flag"};
  // HasCookieName compares names case-sensitively, so "B=2" does not answer "b". ListContains
  // compares whole items, so "a" does not match "a=1".
  EXPECT_TRUE(HasCookieName(items, "a"));
  EXPECT_TRUE(HasCookieName(items, "flag"));
  EXPECT_FALSE(HasCookieName(items, "b"));
  EXPECT_FALSE(HasCookieName({}, "a"));

  EXPECT_TRUE(ListContains(items, "B=2"));
  EXPECT_FALSE(ListContains(items, "b=2"));
  EXPECT_FALSE(ListContains(items, "a"));

  // JoinDistinct splits on the separator and keeps the first of each repeated piece in order. It
  // drops only one empty last piece. Trace: "a,,b,," gives a, "", b, "", whose distinct pieces
  // join to "a,,b".
  EXPECT_EQ(JoinDistinct("a; b; a; c; b", "; "), "a; b; c");
  EXPECT_EQ(JoinDistinct("a,,b,,", ","), "a,,b");
  EXPECT_EQ(JoinDistinct("a,b,", ","), "a,b");
  EXPECT_EQ(JoinDistinct("", ","), "");
}

}  // namespace
}  // namespace liverec
