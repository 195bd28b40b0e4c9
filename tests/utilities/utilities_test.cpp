/*
 * Tests the shell utilities: the millisecond timestamp, formatting OLE dates with date and time
 * pictures, delays, byte-size texts, file sizes looked up by path or FileName, and the thread
 * handles from StartThread, QueryThread and JoinThreads. Expected texts and pictures are written
 * as UTF-8 literals and converted with Gbk before comparing. The delay tests read process
 * processor time with getrusage, so a wait that spins the processor fails as well as one that is
 * too short. Each test that starts threads ends with JoinThreads.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/ui.h"
#include "shell/date_time.h"
#include "shell/delay.h"
#include "shell/file_size.h"
#include "shell/threads.h"
#include "tests/script/support.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

// An OLE date from calendar fields (days since 1899-12-30), for the tables.
double OleDate(int daysSince1899, int hour, int minute, int second) {
  // The time of day becomes a fraction of one day. For example, 14:03:09 is 50589 seconds, and
  // 50589 / 86400 ≈ 0.5855 is added to the day count.
  return daysSince1899 + (hour * 3600 + minute * 60 + second) / 86400.0;
}
constexpr int k2024_07_05 = 45478;  // a Friday
constexpr int k2005_01_02 = 38354;  // a Sunday

TEST(UtilityTimestamp, ThirteenDigitsNearTheClock) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The two calls are bracketed by clock readings taken before and after. So each timestamp must
  // lie between them, and the second must not be earlier than the first.
  const std::string first = MillisecondTimestamp();
  const std::string second = MillisecondTimestamp();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoll(first), before);
  EXPECT_LE(std::stoll(first), std::stoll(second));
  EXPECT_LE(std::stoll(second), after);
}

TEST(UtilityFormatDateTime, Pictures) {
  const double afternoon = OleDate(k2024_07_05, 14, 3, 9);
  const double morning = OleDate(k2005_01_02, 9, 5, 0);
  const struct {
    double date;
    const char* datePicture;
    const char* timePicture;
    int force24;
    const char* expected;
  } cases[] = {
      {afternoon, "M月d日 ", "H:m", 0, "7月5日 14:3"},
      {afternoon, "yyyy-MM-dd ", "HH:mm:ss", 0, "2024-07-05 14:03:09"},
      {afternoon, "dddd ddd", "", 0, "星期五 周五"},
      {afternoon, "MMMM MMM", "", 0, "七月 7月"},
      {morning, "y yy yyyy", "", 0, "5 05 2005"},
      {morning, "d/M dddd", "", 0, "2/1 星期日"},
      {afternoon, "", "h hh t tt", 0, "2 02 下 下午"},
      {afternoon, "", "h hh t tt", 1, "14 14 下 下午"},
      {morning, "", "tt h:mm", 0, "上午 9:05"},
      {OleDate(k2024_07_05, 0, 30, 0), "", "hh:mm tt", 0, "12:30 上午"},
      {afternoon, "'d' d", "'h''m' h", 0, "d 5h'm 2"},
      {afternoon, "''yy''", "", 0, "'24'"},
      {afternoon, "hms", "dMy", 0, "hmsdMy"},   // letters of the other family are text
      {afternoon, "乨d", "", 0, "乨5"},         // second byte 'd' is no picture letter
      {afternoon, "'unclosed d", "", 0, "unclosed d"},
      {afternoon, "dd", "HH:mm", 0, "14:03"},   // a 2-byte picture gives no part
      {afternoon, "yyyy", "HH", 0, "2024"},
      {afternoon, "", "", 0, ""},
      {0, "yyyy-MM-dd", " HH:mm", 0, "1899-12-30 00:00"},
      {-1.25, "yyyy-MM-dd", " HH:mm", 0, "1899-12-29 06:00"},
      {OleDate(k2024_07_05, 23, 59, 59) + 0.6 / 86400, "MM-dd", " HH:mm:ss", 0, "07-06 00:00:00"},
      {-657434.0, "yyyy-MM-dd", "", 0, "0100-01-01"},
      {2958465.5, "yyyy-MM-dd", "", 0, "9999-12-31"},
      {2958466.0, "yyyy-MM-dd", "", 0, ""},
      {-657435.0, "yyyy-MM-dd", "", 0, ""},
      {NAN, "yyyy-MM-dd", "HH:mm", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.datePicture) + " | " + c.timePicture);
    EXPECT_EQ(FormatDateTime(c.date, Gbk(c.datePicture), Gbk(c.timePicture), c.force24),
              Gbk(c.expected));
  }
  // With no pictures given, the result is "".
  EXPECT_EQ(FormatDateTime(afternoon), "");
}

TEST(UtilityFormatDateTime, CurrentDateTimeIsLocalTime) {
  // time() and formatting may fall on either side of a minute boundary. So a mismatch is retried
  // up to 3 times before failing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t now = std::time(nullptr);
    const std::string text = FormatDateTime(CurrentDateTime(), "yyyy-MM-dd ", "HH:mm");
    std::tm local{};
    localtime_r(&now, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    if (text == expected) return;  // else a minute ended in between: try again
  }
  FAIL() << "CurrentDateTime does not read as the local time";
}

TEST(UtilityDelay, UnitMultipliers) {
  // The rows show the second argument as a unit: 1 multiplies by 1000, 2 by 60000 and 3 by
  // 3600000, while (3, 7) gives 21. A negative count or unit gives 0. INT32_MAX with unit 3 would
  // be about 7.7e15 ms, but the result is capped at 10^12.
  EXPECT_EQ(DelayMilliseconds(1000), 1000);
  EXPECT_EQ(DelayMilliseconds(1000, 1), 1'000'000);
  EXPECT_EQ(DelayMilliseconds(2, 2), 120'000);
  EXPECT_EQ(DelayMilliseconds(2, 3), 7'200'000);
  EXPECT_EQ(DelayMilliseconds(3, 7), 21);
  EXPECT_EQ(DelayMilliseconds(-5), 0);
  EXPECT_EQ(DelayMilliseconds(5, -1), 0);
  EXPECT_EQ(DelayMilliseconds(INT32_MAX, 3), 1'000'000'000'000);
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User time and system time are both summed, because a spinning wait can burn either.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(UtilityDelay, SleepsOffTheUiThread) {
  const double cpuBefore = ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  // No QApplication exists here, so this wait runs off the UI thread. At least 250 ms must pass
  // while using under 0.1 s of processor time. Zero and negative delays must still return true.
  EXPECT_TRUE(DelayWithEvents(300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_LT(ProcessorSeconds() - cpuBefore, 0.1);
  EXPECT_TRUE(DelayWithEvents(0, 1));
  EXPECT_TRUE(DelayWithEvents(-1000));
}

TEST(UtilityDelay, KeepsTheUiThreadWorking) {
  int argc = 1;
  char name[] = "utilities_test";
  char* argv[] = {name, nullptr};
  // Creating the QApplication makes this thread the UI thread. The 50 ms timer can then fire only
  // if DelayWithEvents keeps processing events during the 400 ms wait.
  QApplication application(argc, argv);
  ASSERT_TRUE(IsUiThread());
  bool ran = false;  // UI thread only
  QTimer::singleShot(50, &application, [&ran] { ran = true; });
  const double cpuBefore = ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DelayWithEvents(400));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
  EXPECT_LT(ProcessorSeconds() - cpuBefore, 0.2);
  EXPECT_TRUE(ran);  // the timer event was handled during the wait
}

TEST(UtilityByteSize, SystemText) {
  // Below 1024, sizes are shown in bytes with the system's word. Above that, the value is divided
  // by 1024 per step and shown with three significant digits, truncated. For example, 1340/1024 =
  // 1.3086 gives "1.30", and 1024000 bytes is 1000 KB, which moves up to MB as 1024000/1048576 =
  // 0.976, giving "0.97 MB". A negative size gives "".
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},         {532, "532 字节"},          {1023, "1023 字节"},
      {1024, "1.00 KB"},     {1340, "1.30 KB"},          {2764, "2.69 KB"},
      {10239, "9.99 KB"},    {23506, "22.9 KB"},         {1023999, "999 KB"},
      {1024000, "0.97 MB"},  {2400016, "2.28 MB"},       {2400000000, "2.23 GB"},
      {1LL << 40, "1.00 TB"}, {5LL << 50, "5.00 PB"},    {INT64_MAX, "7.99 EB"},
      {-1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ByteSizeText(c.bytes), Gbk(c.text));
  }
}

class UtilityFileSize : public testing::Test {
 protected:
  std::string Write(const std::string& name, std::size_t bytes) {
    // Each file is filled with 'x' bytes, so its size on disk equals bytes.
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
    return (dir_ / name).string();
  }
  // scratch_ must be declared before dir_, because members are built in declaration order and dir_
  // reads scratch_.path().
  test::TempDir scratch_;
  const std::filesystem::path dir_{scratch_.path()};
};

TEST_F(UtilityFileSize, PlainAndFormatted) {
  const struct {
    std::string path;
    const char* plain;
    const char* formatted;
  } cases[] = {
      {Write("a.flv", 532), "532", "532 B"},
      {Write("b.flv", 2400016), "2400016", "2.28 MB"},
      {Write("empty.flv", 0), "0", "0"},
      {(dir_ / "missing.flv").string(), "0", "0"},
      {dir_.string(), "0", "0"},
      {"", "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileSizeText(c.path), c.plain);
    EXPECT_EQ(FileSizeText(c.path, true), c.formatted);
  }
}

TEST_F(UtilityFileSize, CodePage936PathNamesTheUtf8File) {
  const std::string utf8Path = Write("录像.flv", 1500);
  // The path is handed over in code page 936, yet the UTF-8-named file must be found. 1500/1024 =
  // 1.4648 gives "1.46 KB".
  EXPECT_EQ(FileSizeText(Gbk(utf8Path.c_str())), "1500");
  EXPECT_EQ(FileSizeText(Gbk(utf8Path.c_str()), true), "1.46 KB");
}

// A name with a character that code page 936 cannot hold: its display text
// writes "?" for it, which names another file. Measured by its name on disk, each
// file gives its own size, also an empty one, for which the file-system object is
// asked as well.
TEST_F(UtilityFileSize, AFileNameIsMeasuredByItsNameOnDisk) {
  const struct {
    const char* name;
    std::size_t bytes;
    const char* plain;
    const char* formatted;
  } cases[] = {
      {"café ☃.flv", 1500, "1500", "1.46 KB"},
      {"empty ☃.flv", 0, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileName file(Write(c.name, c.bytes));
    // A 10-byte decoy is written under the "?" name, so a lookup through the display text would
    // report 10, not the real size.
    Write(AnsiToUtf8(FileName(c.name).DisplayText()), 10);  // the "?" name
    EXPECT_EQ(FileSizeText(file), c.plain);
    EXPECT_EQ(FileSizeText(file, true), c.formatted);
  }
  // A missing file whose name has such a character still gives "0".
  EXPECT_EQ(FileSizeText(FileName((dir_ / "missing ☃.flv").string()), true), "0");
}

TEST_F(UtilityFileSize, FileHeldOpenForWriting) {
  std::ofstream writer(dir_ / "growing.flv", std::ios::binary);
  writer << std::string(700, 'x') << std::flush;
  const std::string path = (dir_ / "growing.flv").string();
  // The size is read while the writer still holds the file open. After the second flush it must
  // show all 1500 bytes.
  EXPECT_EQ(FileSizeText(path), "700");
  writer << std::string(800, 'x') << std::flush;
  EXPECT_EQ(FileSizeText(path, true), "1.46 KB");
}

TEST(UtilityThreads, HandlesMeanSomething) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::uint32_t> seen;
  std::uint32_t threadId = 0;
  const std::int32_t handle = StartThread(
      [&seen, released] {
        seen.set_value(static_cast<std::uint32_t>(::gettid()));
        released.wait();
      },
      &threadId);
  ASSERT_GT(handle, 0);
  // The thread id reported through threadId must equal the id the thread sees for itself, and
  // differ from the test thread's id.
  EXPECT_EQ(seen.get_future().get(), threadId);
  EXPECT_NE(threadId, static_cast<std::uint32_t>(::gettid()));
  EXPECT_EQ(QueryThread(handle), ThreadState::Running);
  release.set_value();
  // Finished is polled for up to 200 × 10 ms. Handle 0 and a negated handle must read as Unknown.
  for (int i = 0; i < 200 && QueryThread(handle) != ThreadState::Finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(QueryThread(handle), ThreadState::Finished);
  EXPECT_EQ(QueryThread(0), ThreadState::Unknown);
  EXPECT_EQ(QueryThread(-handle), ThreadState::Unknown);
  JoinThreads();
}

// A thread's exit clean-up (thread-local destructors, where the TLS library frees
// its per-thread state) runs after its procedure has returned. JoinThreads must
// wait for it: the plain flag is written there and read here, which is only
// ordered, and only already true, once the thread has been joined.
TEST(UtilityThreads, JoinThreadsWaitsForThreadExitCleanUp) {
  struct SlowExit {
    bool* cleanedUp;
    ~SlowExit() {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      *cleanedUp = true;
    }
  };
  // The flag is static so the thread_local object can point at it past the lambda's return. It is
  // a plain bool on purpose, so only the join orders its write before the read.
  static bool cleanedUp = false;
  std::atomic<bool> returned{false};
  ASSERT_GT(StartThread([&returned] {
              thread_local SlowExit slowExit{&cleanedUp};
              (void)slowExit;
              returned = true;
            }),
            0);
  while (!returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  JoinThreads();
  EXPECT_TRUE(cleanedUp);
  JoinThreads();  // nothing left to join: returns at once
}

TEST(UtilityThreads, DistinctHandlesFromManyThreads) {
  std::set<std::int32_t> handles;
  std::mutex mutex;
  std::vector<std::thread> starters;
  std::atomic<int> done{0};
  // 8 starters each start 10 threads at the same time. The mutex guards the shared set, and 80
  // distinct nonzero handles must come back.
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        const std::int32_t handle = StartThread([&done] { ++done; });
        std::lock_guard lock(mutex);
        handles.insert(handle);
      }
    });
  }
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(handles.size(), 80u);
  EXPECT_EQ(handles.count(0), 0u);
  // Waits up to 2 s for all 80 procedures to run, then joins them.
  for (int i = 0; i < 200 && done < 80; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done, 80);
  JoinThreads();
}

}  // namespace
}  // namespace liverec
