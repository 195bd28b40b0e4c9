// Opening a library at run time and binding its entry points: what is bound calls
// the library, and what fails says why, the first problem kept.
#include "platform/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace liverec {
namespace {

TEST(SharedLibrary, BindsEntryPointsAndNamesTheFirstMissingOne) {
  SharedLibrary libc("libc.so.6");
  ASSERT_TRUE(libc.Opened()) << libc.Problem();
  decltype(&::getpid) getpid = nullptr;
  ASSERT_TRUE(libc.Bind("getpid", getpid));
  EXPECT_EQ(getpid(), ::getpid());
  EXPECT_EQ(libc.Problem(), "");

  decltype(&::getppid) missing = &::getppid;
  EXPECT_FALSE(libc.Bind("liverec_no_such_entry", missing));
  EXPECT_EQ(missing, nullptr) << "a missing entry point leaves no stale pointer";
  EXPECT_FALSE(libc.Bind("liverec_another_missing_entry", missing));
  EXPECT_EQ(libc.Problem(), "libc.so.6 lacks liverec_no_such_entry");
}

TEST(SharedLibrary, AMissingLibraryGivesTheLoadersReasonAndNoEntryPoints) {
  SharedLibrary absent("libliverec-absent.so.1");
  EXPECT_FALSE(absent.Opened());
  EXPECT_NE(absent.Problem().find("libliverec-absent.so.1: cannot open shared object file"), std::string::npos)
      << absent.Problem();
  decltype(&::getpid) getpid = &::getpid;
  EXPECT_FALSE(absent.Bind("getpid", getpid));
  EXPECT_EQ(getpid, nullptr);
  EXPECT_NE(absent.Problem().find("cannot open shared object file"), std::string::npos) << "the reason stays";
}

}  // namespace
}  // namespace liverec
