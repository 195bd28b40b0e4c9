// What the program loads: the command line never opens the window's module, Qt's
// widgets or libmpv, opens libcurl only for a web request and FFmpeg's libraries
// only for a remux; the window starts without libmpv, saying why its player stays
// empty, and before a submit without libcurl; a resolution without libcurl fails
// and says why.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

// The window's module, Qt's widgets and libmpv are never opened from the command
// line, libcurl only by a web request, FFmpeg's libraries only by a remux: a
// recording without --remux maps none of the last, and `fix` none of them.
TEST(LeanStart, TheCommandLineOpensWhatEachCommandNeedsAndNeverTheWindow) {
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
    for (const char* library : {"liverec-window.so", "libQt6Widgets", "libQt6Gui", "libmpv"}) {
      EXPECT_EQ(run.err.find(library), std::string::npos) << what << " opens " << library;
    }
    EXPECT_EQ(run.err.find("libavformat.so") != std::string::npos, c.remuxes) << what;
    const bool requests = !c.argv[1].starts_with("--");
    EXPECT_EQ(run.err.find("libcurl.so") != std::string::npos, requests) << what;
  }
  EXPECT_EQ(remuxed.Files(".mp4").size(), 1u) << "the remux that opened FFmpeg made its MP4";

  // `fix` repairs a recording with no library of the others' at all.
  const std::vector<std::string> recorded = out.Files(".flv");
  ASSERT_EQ(recorded.size(), 1u);
  const ProcessResult fix = RunListingLibraries({LIVEREC_BINARY, "fix", recorded[0]});
  EXPECT_EQ(fix.exitCode, 0) << fix.err.substr(fix.err.size() > 2000 ? fix.err.size() - 2000 : 0);
  EXPECT_NE(fix.err.find("libc.so"), std::string::npos) << "the loader's list is there";
  for (const char* library :
       {"liverec-window.so", "libQt6Widgets", "libQt6Gui", "libmpv", "libavformat.so", "libcurl.so", "libssl.so"}) {
    EXPECT_EQ(fix.err.find(library), std::string::npos) << "fix opens " << library;
  }
}

TEST(LeanStart, WithoutLibcurlAResolutionFailsAndSaysWhy) {
  const test::TempDir out;
  const std::string link = "https://127.0.0.1:9/s/room/";
  const std::vector<std::vector<std::string>> commands = {
      {LIVEREC_BINARY, "resolve", "-v", link},
      {LIVEREC_BINARY, "record", "-v", "-o", out.path(), link},
  };
  for (const auto& argv : commands) {
    RunOptions options;
    options.extraEnv = test::WithoutTlsLibraries(NO_CURL_PRELOAD);  // the preload, with the sanitizers' options
    options.limit = std::chrono::seconds(60);
    const ProcessResult run = RunProcess(argv, options);
    EXPECT_EQ(run.exitCode, 3) << argv[1] << run.err;
    EXPECT_NE(run.err.find("(share link: 700 "), std::string::npos) << argv[1] << run.err;
    EXPECT_NE(run.err.find("http: libcurl cannot be used: "), std::string::npos) << argv[1] << run.err;
  }
}

TEST(LeanStart, WithoutLibmpvTheWindowStartsAndSaysWhy) {
  RunOptions options;
  options.extraEnv = test::WithoutTlsLibraries(NO_MPV_PRELOAD);  // the preload, with the sanitizers' options
  options.extraEnv.push_back("QT_QPA_PLATFORM=offscreen");
  options.extraEnv.push_back("LD_DEBUG=libs");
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
  // Up and without a submit, the window has made no web request: no libcurl.
  EXPECT_NE(run.err.find("libc.so"), std::string::npos) << "the loader's list is there";
  EXPECT_EQ(run.err.find("libcurl"), std::string::npos);
}

// A copy of the executable without its module beside it (nor in ../lib/liverec):
// the window says why it cannot be shown, instead of failing somewhere inside.
TEST(LeanStart, WithoutItsModuleTheWindowSaysWhy) {
  const test::TempDir folder;
  const std::string copy = folder.path() + "/liverec";
  std::filesystem::copy_file(LIVEREC_BINARY, copy);
  RunOptions options;
  options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
  options.limit = std::chrono::seconds(60);
  const ProcessResult run = RunProcess({copy}, options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("liverec: the window cannot be shown: liverec-window.so was not found"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace liverec
