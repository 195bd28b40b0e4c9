// --monitor over many lives of one room, more than the engine has slots. It takes
// a couple of minutes, so it has a binary (and the label "slow") of its own.
#include <gtest/gtest.h>

#include <csignal>

#include "cli_support.h"
#include "demo_server.h"

namespace liverec::test {
namespace {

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
