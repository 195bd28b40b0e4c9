// What the program loads: the command line never opens libmpv, libcurl is opened
// only for a web request, the window starts without libmpv, saying why its player
// stays empty, and a resolution without libcurl fails and says why.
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

TEST(LeanStart, TheCommandLineNeverOpensLibmpvAndOpensLibcurlOnlyForRequests) {
  test::DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const test::TempDir out;
  const std::vector<std::vector<std::string>> commands = {
      {LIVEREC_BINARY, "--version"},
      {LIVEREC_BINARY, "--help"},
      {LIVEREC_BINARY, "resolve", "--api-host", demo.host(), demo.ShareLink("live")},
      {LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), "--duration", "1",
       demo.ShareLink("live")},
  };
  for (const auto& argv : commands) {
    const ProcessResult run = RunListingLibraries(argv);
    EXPECT_EQ(run.exitCode, 0) << argv[1] << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    EXPECT_NE(run.err.find("libc.so"), std::string::npos) << "the loader's list is there";
    EXPECT_EQ(run.err.find("libmpv"), std::string::npos) << argv[1];
    // libcurl comes with the first web request, and only then.
    const bool requests = !argv[1].starts_with("--");
    EXPECT_EQ(run.err.find("libcurl.so") != std::string::npos, requests) << argv[1];
  }
}

// The preload that hides `library` from dlopen, with the sanitizers' options.
std::vector<std::string> WithoutLibrary(const std::string& library) {
  std::vector<std::string> env = test::WithoutTlsLibraries(HIDDEN_LIBRARY_PRELOAD);
  env.push_back("LIVEREC_TEST_HIDDEN_LIBRARY=" + library);
  return env;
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
    options.extraEnv = WithoutLibrary("libcurl");
    options.limit = std::chrono::seconds(60);
    const ProcessResult run = RunProcess(argv, options);
    EXPECT_EQ(run.exitCode, 3) << argv[1] << run.err;
    EXPECT_NE(run.err.find("(share link: 700 "), std::string::npos) << argv[1] << run.err;
    EXPECT_NE(run.err.find("http: libcurl cannot be used: "), std::string::npos) << argv[1] << run.err;
    EXPECT_NE(run.err.find("libcurl.so.4: cannot open shared object file"), std::string::npos) << argv[1];
  }
}

TEST(LeanStart, WithoutLibmpvTheWindowStartsAndSaysWhy) {
  RunOptions options;
  options.extraEnv = WithoutLibrary("libmpv");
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

}  // namespace
}  // namespace liverec
