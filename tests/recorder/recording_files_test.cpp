// Recording file names: every task gets a file of its own, also within one
// millisecond and across threads.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "recorder/recording_file.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

TEST(RecordingFiles, ATakenNameGetsANumberedTwin) {
  test::TempDir dir;
  const std::string first = ClaimRecordingFile(dir.path(), "1720000000123");
  const std::string second = ClaimRecordingFile(dir.path(), "1720000000123");
  const std::string third = ClaimRecordingFile(dir.path(), "1720000000123");
  EXPECT_EQ(first, dir.path() + "/1720000000123.flv");
  EXPECT_EQ(second, dir.path() + "/1720000000123-2.flv");
  EXPECT_EQ(third, dir.path() + "/1720000000123-3.flv");
  EXPECT_EQ(FileSize(first), 0);
}

TEST(RecordingFiles, ConcurrentClaimsNeverShareAFile) {
  test::TempDir dir;
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = ClaimRecordingFile(dir.path(), "1720000000999");
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(names.insert(path).second) << path;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(names.size(), 80u);
}

TEST(RecordingFiles, AFolderThatCannotHoldFilesGivesNoName) {
  EXPECT_EQ(ClaimRecordingFile("/proc/no-such-folder", "1720000000123"), "");
}

}  // namespace
}  // namespace liverec
