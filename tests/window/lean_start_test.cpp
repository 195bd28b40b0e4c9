// What the program loads: the command line never opens the window's module, Qt's
// widgets or libmpv, opens libcurl only for a web request, FFmpeg's libraries
// only for a remux, libsqlite3 only for the room store and libpq never on a
// SQLite store; the window starts without libmpv, saying why its player stays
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
// line, libcurl only by a web request, FFmpeg's libraries only by a remux, and
// libsqlite3 only by the commands on the room store: a recording maps no
// libsqlite3, one without --remux no FFmpeg, and `fix` none of them. No command
// here opens libpq, which only a PostgreSQL store needs.
TEST(LeanStart, TheCommandLineOpensWhatEachCommandNeedsAndNeverTheWindow) {
  test::DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const test::TempDir out;
  const test::TempDir remuxed;
  const test::TempDir store;
  const std::string database = store.File("rooms.db");
  struct Case {
    std::vector<std::string> argv;
    bool remuxes;
    bool opensStore;
  };
  const std::vector<Case> cases = {
      {{LIVEREC_BINARY, "--version"}, false, false},
      {{LIVEREC_BINARY, "--help"}, false, false},
      {{LIVEREC_BINARY, "resolve", "--api-host", demo.host(), demo.ShareLink("live")}, false, false},
      {{LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), "--duration", "1",
        demo.ShareLink("live")},
       false, false},
      {{LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", remuxed.path(), "--duration", "1", "--remux",
        "mp4", demo.ShareLink("live")},
       true, false},
      {{LIVEREC_BINARY, "rooms", "add", "--database", database, demo.ShareLink("live")}, false, true},
      {{LIVEREC_BINARY, "rooms", "list", "--database", database}, false, true},
      {{LIVEREC_BINARY, "recordings", "--database", database}, false, true},
  };
  for (const Case& c : cases) {
    const std::string what =
        c.argv[1] + (c.opensStore ? " " + c.argv[2] : "") + (c.remuxes ? " --remux mp4" : "");
    const ProcessResult run = RunListingLibraries(c.argv);
    EXPECT_EQ(run.exitCode, 0) << what << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    EXPECT_NE(run.err.find("libc.so"), std::string::npos) << "the loader's list is there";
    for (const char* library : {"liverec-window.so", "libQt6Widgets", "libQt6Gui", "libmpv", "libmicrohttpd"}) {
      EXPECT_EQ(run.err.find(library), std::string::npos) << what << " opens " << library;
    }
    EXPECT_EQ(run.err.find("libavformat.so") != std::string::npos, c.remuxes) << what;
    EXPECT_EQ(run.err.find("libsqlite3.so") != std::string::npos, c.opensStore) << what;
    EXPECT_EQ(run.err.find("libpq.so"), std::string::npos) << what << " opens libpq";
    const bool requests = c.argv[1] == "resolve" || c.argv[1] == "record";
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

// serve opens the store's library, libcurl (it checks its rooms) and
// libmicrohttpd (its HTTP API), and none of the window's.
TEST(LeanStart, ServeOpensTheStoreAndTheWebRequestsAndNeverTheWindow) {
  test::DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const test::TempDir out;
  const test::TempDir store;
  const std::string database = store.File("rooms.db");
  ASSERT_EQ(RunProcess({LIVEREC_BINARY, "rooms", "add", "--database", database, demo.ShareLink("live")}).exitCode, 0);
  RunOptions options;
  options.extraEnv = {"LD_DEBUG=libs"};
  options.limit = std::chrono::seconds(60);
  options.watch = [](const std::string&, const std::string& err) {
    return err.find("libcurl.so") != std::string::npos && err.find("recording the store's rooms") != std::string::npos
               ? SIGTERM
               : 0;
  };
  const ProcessResult run = RunProcess(
      {LIVEREC_BINARY, "serve", "--database", database, "--listen", "127.0.0.1:0", "--api-host", demo.host(), "-o",
       out.path()},
      options);
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
  EXPECT_NE(run.err.find("libsqlite3.so"), std::string::npos);
  EXPECT_NE(run.err.find("libcurl.so"), std::string::npos);
  EXPECT_NE(run.err.find("libmicrohttpd.so"), std::string::npos) << "serve's HTTP API";
  for (const char* library : {"liverec-window.so", "libQt6Widgets", "libQt6Gui", "libmpv", "libavformat.so"}) {
    EXPECT_EQ(run.err.find(library), std::string::npos) << "serve opens " << library;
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

// Without the store's library (libsqlite3 for a file, libpq for a PostgreSQL
// URL) the commands on the room store end with 9 and the loader's reason;
// recording does not need them.
TEST(LeanStart, WithoutTheirDatabaseLibraryTheStoreCommandsFailAndSayWhy) {
  const test::TempDir store;
  struct Case {
    const char* preload;
    std::string database;
    std::string reason;
    std::string soname;
  };
  const std::vector<Case> cases = {
      {NO_SQLITE_PRELOAD, store.File("rooms.db"), "cannot be used: SQLite cannot be used: ", "libsqlite3.so.0"},
      {NO_PQ_PRELOAD, "postgresql://postgres@127.0.0.1:1/liverec",
       "cannot be used: PostgreSQL cannot be used: ", "libpq.so.5"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.extraEnv = test::WithoutTlsLibraries(c.preload);  // the preload, with the sanitizers' options
    options.limit = std::chrono::seconds(60);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{LIVEREC_BINARY, "rooms", "list", "--database", c.database},
          std::vector<std::string>{LIVEREC_BINARY, "recordings", "--database", c.database}}) {
      const ProcessResult run = RunProcess(argv, options);
      EXPECT_EQ(run.exitCode, 9) << argv[1] << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << argv[1] << run.err;
      EXPECT_NE(run.err.find(c.soname), std::string::npos) << argv[1] << run.err;
    }
  }
}

// A command on a PostgreSQL store opens libpq and never libsqlite3 (here the
// server is not there: the command ends with 9 after trying).
TEST(LeanStart, APostgresqlStoreOpensLibpqAndNotLibsqlite) {
  const ProcessResult run =
      RunListingLibraries({LIVEREC_BINARY, "rooms", "list", "--database", "postgresql://postgres@127.0.0.1:1/liverec"});
  EXPECT_EQ(run.exitCode, 9) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
  EXPECT_NE(run.err.find("libpq.so.5"), std::string::npos);
  EXPECT_EQ(run.err.find("libsqlite3.so"), std::string::npos);
}

TEST(LeanStart, WithoutLibmpvTheWindowStartsAndSaysWhy) {
  RunOptions options;
  options.extraEnv = test::WithoutTlsLibraries(NO_MPV_PRELOAD);  // the preload, with the sanitizers' options
  options.extraEnv.push_back("QT_QPA_PLATFORM=offscreen");
  options.extraEnv.push_back("LD_DEBUG=libs");
  // The window keeps its rooms in the test's own store.
  const test::TempDir dataHome;
  options.extraEnv.push_back("XDG_DATA_HOME=" + dataHome.path());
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
