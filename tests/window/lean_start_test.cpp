// What the program loads: the command line never opens libmpv and opens FFmpeg's
// libraries only for a remux, and the window starts without libmpv, saying why
// its player stays empty.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "demo_server.h"

namespace liverec {
namespace {

using test::ProcessResult;
using test::RunOptions;
using test::RunProcess;

// The libraries the dynamic loader opens for `argv`, as LD_DEBUG=libs lists them
// on standard error.
ProcessResult RunListingLibraries(const std::vector<std::string>& argv) {
  RunOptions options;
  options.extraEnv = {"LD_DEBUG=libs"};
  options.limit = std::chrono::seconds(60);
  return RunProcess(argv, options);
}

// libmpv is never opened from the command line, FFmpeg's libraries only by a
// remux: a recording without --remux maps neither.
TEST(LeanStart, TheCommandLineOpensFfmpegOnlyToRemuxAndNeverThePlayer) {
  test::DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const test::TempDir out;
  const test::TempDir remuxed;
  struct Case {
    std::vector<std::string> argv;
    bool remuxes;
  };
  const std::vector<Case> cases = {
      {{LIVEREC_BINARY, "--version"}, false},
      {{LIVEREC_BINARY, "--help"}, false},
      {{LIVEREC_BINARY, "resolve", "--api-host", demo.host(), demo.ShareLink("live")}, false},
      {{LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), "--duration", "1",
        demo.ShareLink("live")},
       false},
      {{LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", remuxed.path(), "--duration", "1", "--remux",
        "mp4", demo.ShareLink("live")},
       true},
  };
  for (const Case& c : cases) {
    const std::string what = c.argv[1] + (c.remuxes ? " --remux mp4" : "");
    const ProcessResult run = RunListingLibraries(c.argv);
    EXPECT_EQ(run.exitCode, 0) << what << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    EXPECT_NE(run.err.find("libc.so"), std::string::npos) << "the loader's list is there";
    EXPECT_EQ(run.err.find("libmpv"), std::string::npos) << what;
    EXPECT_EQ(run.err.find("libavformat.so") != std::string::npos, c.remuxes) << what;
  }
  EXPECT_EQ(remuxed.Files(".mp4").size(), 1u) << "the remux that opened FFmpeg made its MP4";
}

TEST(LeanStart, WithoutLibmpvTheWindowStartsAndSaysWhy) {
  RunOptions options;
  options.extraEnv = test::WithoutTlsLibraries(NO_MPV_PRELOAD);  // the preload, with the sanitizers' options
  options.extraEnv.push_back("QT_QPA_PLATFORM=offscreen");
  options.limit = std::chrono::seconds(60);
  bool seen = false;
  options.watch = [&seen](const std::string&, const std::string& err) {
    seen = err.find("liverec: the player is unavailable: ") != std::string::npos;
    return seen ? SIGTERM : 0;
  };
  const ProcessResult run = RunProcess({LIVEREC_BINARY}, options);
  EXPECT_TRUE(seen) << run.err;
  EXPECT_FALSE(run.timedOut);
  // Ended by the signal, with the window up: no crash, no refusal to start.
  EXPECT_EQ(run.err.find("Aborted"), std::string::npos) << run.err;
  EXPECT_NE(run.exitCode, 1) << run.err;
}

}  // namespace
}  // namespace liverec
