// Program and data folders, file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/paths.h"

namespace liverec {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory that is removed with its contents afterwards. The tests point
// HOME and the XDG variables inside it so that created folders stay there.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; on success it
    // holds the new directory's path.
    char pattern[] = "/tmp/liverec-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Masks to the permission, setuid, setgid and sticky bits, dropping the file-type bits; a failed
  // stat leaves info zeroed and gives 0.
  static unsigned Mode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(PathsTest, ProgramDirectoryHoldsTheRunningExecutable) {
  const std::string dir = ProgramDirectory();
  // /proc/self/exe is the Linux link to the running binary; the result has no trailing slash.
  EXPECT_EQ(dir, fs::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(DirectoryExists(dir));
}

TEST_F(PathsTest, AppDataFollowsXdgDataHome) {
  // The trailing slash given here must not appear in the result.
  setenv("XDG_DATA_HOME", (dir_ + "/data/").c_str(), 1);
  EXPECT_EQ(AppDataDirectory(), dir_ + "/data");
  // HOME is set so that the ~/.local/share fallback lands inside the test directory.
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: not absolute
  EXPECT_EQ(AppDataDirectory(), dir_ + "/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(AppDataDirectory(), dir_ + "/.local/share");
}

// Working files go to the runtime folder, else the cache folder; folders made
// for them are private (0700).
TEST_F(PathsTest, WorkingFilesGoToTheRuntimeFolderElseTheCache) {
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir_ + "/run/").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
  ASSERT_TRUE(CreateDirectories(dir_ + "/run"));
  // The trailing slash of XDG_RUNTIME_DIR is dropped before liverec is appended.
  EXPECT_EQ(WorkingFilesDirectory(), dir_ + "/run/liverec");
  EXPECT_EQ(Mode(dir_ + "/run/liverec"), 0700u);
  EXPECT_EQ(WorkingFilesDirectory(), dir_ + "/run/liverec");  // already there

  // A runtime folder that cannot hold ours (here a plain file) gives the cache
  // folder, created with its missing parents, all private.
  ASSERT_TRUE(WriteWholeFile(dir_ + "/runfile", "x", 1));
  // A plain file cannot hold a subfolder, which forces the cache fallback.
  setenv("XDG_RUNTIME_DIR", (dir_ + "/runfile").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_ + "/new/cache").c_str(), 1);
  EXPECT_EQ(WorkingFilesDirectory(), dir_ + "/new/cache/liverec");
  // The parent created on the way is also 0700, not just the final folder.
  EXPECT_EQ(Mode(dir_ + "/new"), 0700u);
  EXPECT_EQ(Mode(dir_ + "/new/cache/liverec"), 0700u);

  // Relative XDG paths are ignored: ~/.cache/liverec.
  setenv("XDG_RUNTIME_DIR", "run", 1);
  setenv("XDG_CACHE_HOME", "cache", 1);
  EXPECT_EQ(WorkingFilesDirectory(), dir_ + "/.cache/liverec");
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(WorkingFilesDirectory(), dir_ + "/.cache/liverec");

  // Nowhere to put them.
  setenv("XDG_RUNTIME_DIR", (dir_ + "/runfile").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_ + "/runfile/cache").c_str(), 1);
  // An empty string means neither folder could be used.
  EXPECT_EQ(WorkingFilesDirectory(), "");
}

TEST_F(PathsTest, WritesWholeFilesWithTheirMode) {
  const std::string path = dir_ + "/key.pem";
  const std::string first = "first content, longer";
  ASSERT_TRUE(WriteWholeFile(path, first.data(), first.size()));
  // Without a mode argument, the file gets 0644.
  EXPECT_EQ(Mode(path), 0644u);
  ASSERT_TRUE(WriteWholeFile(path, "key", 3, 0600));
  EXPECT_EQ(Read(path), "key");
  EXPECT_EQ(Mode(path), 0600u);  // enforced on an existing file too
  EXPECT_EQ(FileSize(path), 3);
  // A null pointer with size 0 truncates the file to empty.
  ASSERT_TRUE(WriteWholeFile(path, nullptr, 0));
  EXPECT_EQ(FileSize(path), 0);

  const std::string binary("a\0b", 3);
  ASSERT_TRUE(WriteWholeFile(path, binary.data(), binary.size()));
  EXPECT_EQ(Read(path), binary);

  EXPECT_FALSE(WriteWholeFile(dir_ + "/missing/file", "x", 1));
  EXPECT_FALSE(WriteWholeFile(dir_, "x", 1));  // a directory
}

TEST_F(PathsTest, ExistenceSizeAndDeletion) {
  const std::string file = dir_ + "/a.flv";
  EXPECT_FALSE(FileExists(file));
  // A size of -1 stands for a missing path, and for a directory below.
  EXPECT_EQ(FileSize(file), -1);
  EXPECT_FALSE(DeleteFile(file));
  ASSERT_TRUE(WriteWholeFile(file, "12345", 5));
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_EQ(FileSize(file), 5);
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));

  EXPECT_FALSE(FileExists(dir_));
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_EQ(FileSize(dir_), -1);
}

TEST_F(PathsTest, CreatesMissingParents) {
  const std::string nested = dir_ + "/rtmp/a/b";
  EXPECT_TRUE(CreateDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_TRUE(CreateDirectories(nested));  // already there
  ASSERT_TRUE(WriteWholeFile(dir_ + "/plain", "x", 1));
  // Creation fails when a path component is a plain file.
  EXPECT_FALSE(CreateDirectories(dir_ + "/plain/sub"));
}

}  // namespace
}  // namespace liverec
