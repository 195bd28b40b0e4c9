// --monitor over many lives of one room, more than the engine has slots. It takes
// a couple of minutes, so it has a binary (and the label "slow") of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "demo_server.h"

namespace liverec::test {
namespace {

// The number of threads of this test's child process named `name`; nullopt
// when there is none.
std::optional<int> ChildThreads(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream statusFile(entry.path() / "status");
    std::string line;
    std::string command;
    int parent = -1;
    int threads = -1;
    while (std::getline(statusFile, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "Name:") fields >> command;
      if (key == "PPid:") fields >> parent;
      if (key == "Threads:") fields >> threads;
    }
    if (command == name && parent == getpid() && threads > 0) return threads;
  }
  return std::nullopt;
}

// The most threads the program may run, however many rooms it waits for or records.
int ThreadBound() { return 2 * static_cast<int>(std::thread::hardware_concurrency()) + 8; }

// An instrumented program resolves, checks and records many times slower: it is
// given `instrumented` rooms or streams (still far more than the bound) instead
// of `plain`.
constexpr std::size_t ForThisBuild(std::size_t plain, [[maybe_unused]] std::size_t instrumented) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return instrumented;
#else
  return plain;
#endif
}

// 1,000 rooms waiting at once cost a few threads, not one each: every room is
// checked in each poll interval by the few check workers, and one whose state
// changes says so at its next check.
TEST(CommandLine, AThousandWaitingRoomsAreCheckedOnAFewThreads) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  constexpr std::size_t kRooms = ForThisBuild(1000, 200);
  std::vector<std::string> args = {"record", "--monitor", "--max-recordings", "1000", "--poll", "5",
                                   "--api-host", demo.host(), "-o", out.path()};
  for (std::size_t i = 0; i < kRooms; ++i) args.push_back(demo.ShareLink("nourl"));
  bool ended = false;
  bool signalled = false;
  int mostThreads = 0;
  RunOptions options;
  options.limit = std::chrono::seconds(240);
  options.watch = [&](const std::string&, const std::string& err) {
    if (Count(err, "] waiting for the live (no pull URL") < kRooms) return 0;
    if (!ended) {
      ended = true;
      EXPECT_TRUE(demo.Control("nourl", "end"));
      return 0;
    }
    // Every room waits: the threads are the check workers and the program's own.
    if (const std::optional<int> threads = ChildThreads("liverec")) mostThreads = std::max(mostThreads, *threads);
    if (signalled || Count(err, "] waiting for the live (the live has ended)") < kRooms) return 0;
    signalled = true;
    return SIGINT;
  };
  const ProcessResult result = Liverec(args, options);
  ASSERT_TRUE(signalled) << Count(result.err, "] waiting for the live (the live has ended)") << " rooms saw the end\n"
                         << result.err.substr(0, 2000);
  EXPECT_GT(mostThreads, 0);
  EXPECT_LE(mostThreads, ThreadBound());
  EXPECT_EQ(result.exitCode, 130) << "stopped before anything was recorded";
}

// Many recordings at once cost a few threads, not one each: between the starts
// of their connections, their turns (the size updates, the ends) run on the check
// workers and their streams are read by the receive loops.
TEST(CommandLine, ManyRecordingsRunOnAFewThreads) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  constexpr std::size_t kRecordings = ForThisBuild(120, 40);
  std::vector<std::string> args = {"record", "--max-recordings", "200", "--index", "no",
                                   "--api-host", demo.host(), "-o", out.path()};
  for (std::size_t i = 0; i < kRecordings; ++i) args.push_back(demo.ShareLink("live"));
  std::optional<std::chrono::steady_clock::time_point> allStarted;
  bool signalled = false;
  int mostThreads = 0;
  RunOptions options;
  options.limit = std::chrono::seconds(180);
  options.watch = [&](const std::string&, const std::string& err) {
    if (signalled || Count(err, "] started ") < kRecordings) return 0;
    // Every connection has started; its size updates (every 5 s) come after.
    if (!allStarted) allStarted = std::chrono::steady_clock::now();
    if (const std::optional<int> threads = ChildThreads("liverec")) mostThreads = std::max(mostThreads, *threads);
    if (std::chrono::steady_clock::now() - *allStarted < std::chrono::seconds(7)) return 0;
    signalled = true;
    return SIGINT;
  };
  const ProcessResult result = Liverec(args, options);
  ASSERT_TRUE(signalled) << Count(result.err, "] started ") << " recordings started\n" << result.err.substr(0, 2000);
  EXPECT_GT(mostThreads, 0);
  EXPECT_LE(mostThreads, ThreadBound());
  EXPECT_EQ(Count(result.err, "failed"), 0u) << result.err.substr(0, 2000);
  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), kRecordings);
  const auto sent = demo.SentFiles();
  ASSERT_EQ(sent.size(), kRecordings);
  // Stopped by the signal, each file holds the start of what its connection sent.
  for (const std::string& file : files) EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
}

// --monitor records every live of a room, one after another, far more than the 50
// that can run at once: each ended live gives its slot back.
TEST(CommandLine, MonitorRecordsMoreThanFiftyLivesInOneRun) {
  DemoPlatform demo({.cycleLiveSeconds = 1.5, .cycleOffSeconds = 0.5});
  ASSERT_TRUE(demo.started());
  TempDir out;
  constexpr std::size_t kLives = 53;
  bool signalled = false;
  RunOptions options;
  options.limit = std::chrono::seconds(240);
  options.watch = [&](const std::string&, const std::string& err) {
    if (signalled || Count(err, "] started ") < kLives) return 0;
    signalled = true;
    return SIGINT;
  };
  const ProcessResult result = Liverec(
      {"record", "--monitor", "--poll", "1", "--index", "no", "--api-host", demo.host(), "-o", out.path(),
       demo.ShareLink("cycle")},
      options);
  ASSERT_TRUE(signalled) << Count(result.err, "] started ") << " lives recorded\n" << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Count(result.err, "failed"), 0u) << result.err;
  EXPECT_GE(Count(result.err, "] ended (the live has ended): 1 file, "), kLives - 1) << result.err;

  // Every file holds what its connection sent; the last one was stopped by the
  // signal and holds the start of it.
  const auto files = out.Files(".flv");
  const auto sent = demo.SentFiles();
  ASSERT_GE(files.size(), kLives);
  ASSERT_EQ(files.size(), sent.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string recorded = ReadFile(files[i]);
    const std::string delivered = ReadFile(sent[i]);
    if (i + 1 < files.size()) {
      EXPECT_TRUE(recorded == delivered) << files[i];
    } else {
      EXPECT_TRUE(StartsWith(delivered, recorded)) << files[i];
    }
  }
  EXPECT_EQ(ProbeStreams(files[files.size() / 2]), "h264,aac");
}

}  // namespace
}  // namespace liverec::test
