// The headless command line against the demo platform: what it prints, the files
// it records and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "demo_server.h"

namespace liverec::test {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(CommandLine, UsageErrorsExitWithOneAndAHintToHelp) {
  const std::vector<std::vector<std::string>> cases = {
      {"resolve"},
      {"resolve", "a", "b"},
      {"resolve", "-o", "/tmp", "https://x/s/live/"},
      {"resolve", "--api-host"},
      {"record"},
      {"record", "--duration", "0", "https://x/s/live/"},
      {"record", "--duration", "ten", "https://x/s/live/"},
      {"record", "--duration=-3", "https://x/s/live/"},
      {"record", "--bogus", "https://x/s/live/"},
      {"record", "-o"},
      {"record", "--poll", "0", "https://x/s/live/"},
      {"record", "--poll", "1.5", "https://x/s/live/"},
      {"record", "--poll"},
      {"resolve", "--wait", "https://x/s/live/"},
      {"resolve", "--no-reconnect", "https://x/s/live/"},
      {"--monitor", "https://x/s/live/"},
  };
  for (const auto& args : cases) {
    const ProcessResult result = Liverec(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.exitCode, 1) << shown;
    EXPECT_NE(result.err.find("Try 'liverec --help'"), std::string::npos) << shown;
    EXPECT_EQ(result.out, "") << shown;
  }
}

TEST(CommandLine, ResolveGivesThePullUrlOrTheReasonWithItsExitCode) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string room;
    int exitCode;
    std::string out;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"live", 0, "https://" + demo.host() + "/stream/live.flv\n", ""},
      {"ended", 2, "", "直播已结束."},
      {"nourl", 3, "", "无法获取推流地址."},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Liverec({"resolve", "--api-host", demo.host(), demo.ShareLink(c.room)});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.room;
    EXPECT_EQ(result.out, c.out) << c.room;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.room << ": " << result.err;
  }
  // Without the right room-information host there is no pull URL.
  const ProcessResult wrongHost = Liverec({"resolve", "--api-host", "127.0.0.0", demo.ShareLink("live")});
  EXPECT_EQ(wrongHost.exitCode, 3);

  // A pull URL is printed in UTF-8, with the control characters it holds escaped.
  const ProcessResult odd = Liverec({"resolve", "--api-host", demo.host(), demo.ShareLink("oddurl")});
  EXPECT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_EQ(odd.out, "https://" + demo.host() + "/stream/直播\\x1b[31m.flv\n");
}

// Without a pull URL both commands say why after the message: the share link's
// failure when it gave no room id, else the room information's.
TEST(CommandLine, NoPullUrlComesWithItsCause) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string link;
    std::string apiHost;
    std::string message;
  };
  const std::vector<Case> cases = {
      {demo.ShareLink("nourl"), demo.host(), "无法获取推流地址. (room information: 200 OK, no pull URL)"},
      {demo.ShareLink("badjson"), demo.host(), "无法获取推流地址. (room information: 200 OK, the answer is no JSON)"},
      {demo.ShareLink("noanswer"), demo.host(), "无法获取推流地址. (room information: 712 服务器未响应!)"},
      {demo.ShareLink("live"), "127.0.0.0", "无法获取推流地址. (room information: 711 发送请求失败!)"},
      {demo.ShareLink("nosuchroom"), demo.host(), "无法获取推流地址. (share link: 404 Not Found, no room id)"},
  };
  for (const Case& c : cases) {
    TempDir out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"resolve", "--api-host", c.apiHost, c.link},
          std::vector<std::string>{"record", "--api-host", c.apiHost, "-o", out.path(), c.link}}) {
      const ProcessResult result = Liverec(args);
      EXPECT_EQ(result.exitCode, 3) << args[0] << " " << c.link << ": " << result.err;
      EXPECT_EQ(result.out, "") << args[0] << " " << c.link;
      EXPECT_NE(result.err.find(c.message), std::string::npos) << args[0] << " " << c.link << ": " << result.err;
    }
  }
}

// A signal while a share page dribbles without end ends either command at once with
// exit code 130; nothing is printed or recorded. The limit only keeps a command
// that ignores the signal from hanging the test.
TEST(CommandLine, ASignalEndsAResolutionInProgress) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string command;
    int signalNumber;
  };
  for (const Case& c : {Case{"resolve", SIGINT}, Case{"resolve", SIGTERM}, Case{"record", SIGINT}}) {
    TempDir out;
    std::vector<std::string> args = {c.command, "--api-host", demo.host()};
    if (c.command == "record") args.insert(args.end(), {"-o", out.path()});
    args.push_back(demo.ShareLink("stall"));
    RunOptions options;
    // Once the share link has answered (the debug log says so) the handlers are
    // installed, however slow the start was (a loaded machine, sanitizers), and the
    // share page is dribbling.
    options.extraEnv = {"LIVEREC_LOG=debug"};
    bool signalled = false;
    options.watch = [&](const std::string&, const std::string& err) {
      if (signalled || err.find("/s/stall/: 302 Found") == std::string::npos) return 0;
      signalled = true;
      return c.signalNumber;
    };
    options.limit = seconds(15);
    const ProcessResult result = Liverec(args, options);
    EXPECT_TRUE(signalled) << c.command << ": " << result.err;
    EXPECT_FALSE(result.timedOut) << c.command << " " << c.signalNumber;
    EXPECT_EQ(result.exitCode, 130) << c.command << " " << c.signalNumber << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.command;
    EXPECT_EQ(result.err.find("无法获取推流地址"), std::string::npos) << c.command << ": " << result.err;
    EXPECT_TRUE(out.Files(".flv").empty()) << c.command;
  }
}

// A stream that ends by itself while reconnecting is off: the recording ends with
// it and holds every byte the server sent, plain and chunked.
TEST(CommandLine, RecordEndsWithTheStreamAndKeepsEveryByteSent) {
  for (const bool chunked : {false, true}) {
    DemoPlatform demo({.dropAfterSeconds = 4, .bitrateKbps = 400, .chunked = chunked});
    ASSERT_TRUE(demo.started());
    TempDir out;
    const ProcessResult result = Liverec(
        {"record", "--no-reconnect", "--index", "no", "--api-host", demo.host(), "-o", out.path(),
         demo.ShareLink("drop")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_LT(result.elapsed, seconds(30));
    const auto lines = Lines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    const auto files = out.Files(".flv");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(lines[0], files[0]);
    EXPECT_TRUE(StartsWith(lines[1], "size ")) << lines[1];
    EXPECT_NE(lines.back().find("bitrate"), std::string::npos) << lines.back();

    const auto sent = demo.SentFiles();
    ASSERT_EQ(sent.size(), 1u);
    const std::string recorded = ReadFile(files[0]);
    EXPECT_GT(recorded.size(), 100000u);
    EXPECT_TRUE(recorded == ReadFile(sent[0])) << "chunked " << chunked;
    EXPECT_EQ(ProbeStreams(files[0]), "h264,aac");
    EXPECT_NE(result.err.find("[1] started " + demo.ShareLink("drop") + " -> " + files[0] + "\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("[1] ended (the stream ended): 1 file, "), std::string::npos) << result.err;
  }
}

// Ending early, by the duration or by a signal, keeps a valid file whose bytes are
// the start of what the server sent.
TEST(CommandLine, RecordEndsAtTheDurationOrOnASignal) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string name;
    std::vector<std::string> extraArgs;
    int signalNumber;
    std::string folder = "";  // below the temporary folder, made by the program
  };
  const std::vector<Case> cases = {
      {"duration", {"--duration", "3"}, 0},
      {"SIGINT", {}, SIGINT},
      {"SIGTERM", {}, SIGTERM},
      // Printed paths and sizes use the file's own (UTF-8) name.
      {"duration, into a folder with a Chinese name", {"--duration", "3"}, 0, "录像"},
  };
  for (const Case& c : cases) {
    TempDir out;
    const std::string folder = c.folder.empty() ? out.path() : out.File(c.folder);
    std::vector<std::string> args = {"record", "--index", "no", "--api-host", demo.host(), "-o", folder};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    args.push_back(demo.ShareLink("live"));
    RunOptions options;
    options.signalNumber = c.signalNumber;
    // The file's path is the first line: the recording runs from then on.
    options.signalAfterFirstOutput = true;
    options.signalAfter = std::chrono::milliseconds(3000);
    const auto sentBefore = demo.SentFiles().size();
    const ProcessResult result = Liverec(args, options);
    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
    EXPECT_LT(result.elapsed, seconds(30)) << c.name;
    const auto files = FilesIn(folder, ".flv");
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_EQ(Lines(result.out).at(0), files[0]);
    EXPECT_EQ(Lines(result.out).back().find("bitrate 0 "), std::string::npos) << c.name << ": " << result.out;
    EXPECT_EQ(ProbeStreams(files[0]), "h264,aac") << c.name;
    const auto sent = demo.SentFiles();
    ASSERT_EQ(sent.size(), sentBefore + 1) << c.name;
    const std::string recorded = ReadFile(files[0]);
    EXPECT_GT(recorded.size(), 10000u) << c.name;
    EXPECT_TRUE(StartsWith(ReadFile(sent.back()), recorded)) << c.name;
  }
}

TEST(CommandLine, RecordFailuresGiveTheirMessagesAndExitCodes) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string room;
    std::vector<std::string> env;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ended", {}, 2, "直播已结束."},
      {"nourl", {}, 3, "无法获取推流地址."},
      {"error", {}, 4, "无法获取直播流! (HTTP error status)"},
      {"live", WithoutTlsLibraries(NO_TLS_PRELOAD), 5, "请先下载内核文件"},
  };
  for (const Case& c : cases) {
    TempDir out;
    RunOptions options;
    options.extraEnv = c.env;
    const ProcessResult result =
        Liverec({"record", "--api-host", demo.host(), "-o", out.path(), demo.ShareLink(c.room)}, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.room << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.room << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.room;
    EXPECT_TRUE(out.Files(".flv").empty()) << c.room << ": no file is left behind";
  }
}

// Without reconnecting, a stream that goes quiet with its connection open ends the
// recording once nothing has come for the stall timeout, given on the command line
// or in the config file: the file holds every byte sent, the log says "stalled"
// and the command exits with 6, a recording that failed.
TEST(CommandLine, AStalledStreamEndsTheRecordingWithEveryByteAndFails) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir work;
  const std::string config = work.File("stall.conf");
  std::ofstream(config) << "stall-timeout = 1\n";
  for (const std::vector<std::string>& setting :
       {std::vector<std::string>{"--stall-timeout", "1"}, std::vector<std::string>{"--config", config}}) {
    TempDir out;
    std::vector<std::string> args = {"record", "--no-reconnect", "--index", "no", "--api-host", demo.host(),
                                     "-o", out.path()};
    args.insert(args.end(), setting.begin(), setting.end());
    args.push_back(demo.ShareLink("silent"));
    RunOptions options;
    options.extraEnv = {"LIVEREC_LOG=warning"};
    const auto sentBefore = demo.SentFiles().size();
    const ProcessResult result = Liverec(args, options);
    EXPECT_EQ(result.exitCode, 6) << setting[0] << ": " << result.err;
    const auto files = out.Files(".flv");
    ASSERT_EQ(files.size(), 1u) << setting[0];
    EXPECT_NE(result.err.find("recording into " + files[0] + " ended: stalled"), std::string::npos)
        << setting[0] << ": " << result.err;
    EXPECT_NE(result.err.find("[1] failed (the stream stalled): 1 file, "), std::string::npos)
        << setting[0] << ": " << result.err;
    const auto sent = demo.SentFiles();
    ASSERT_EQ(sent.size(), sentBefore + 1) << setting[0];
    const std::string recorded = ReadFile(files[0]);
    EXPECT_GT(recorded.size(), 100000u) << setting[0];
    EXPECT_TRUE(recorded == ReadFile(sent.back())) << setting[0];
    EXPECT_EQ(ProbeStreams(files[0]), "h264,aac") << setting[0];
  }
}

// A disk that fills up mid-stream: the recording ends, the file keeps every byte
// that fitted (the start of what the server sent, up to a full disk) and the
// command exits with 6, a recording that failed.
TEST(CommandLine, AFullDiskFailsTheRecordingAndKeepsEveryByteWritten) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  const TmpfsMount disk(out.File("disk"), "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const ProcessResult result =
      Liverec({"record", "--index", "no", "--api-host", demo.host(), "-o", disk.path(), demo.ShareLink("live")});
  EXPECT_EQ(result.exitCode, 6) << result.err;
  const auto files = FilesIn(disk.path(), ".flv");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Lines(result.out).at(0), files[0]);
  const std::string recorded = ReadFile(files[0]);
  const auto sent = demo.SentFiles();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(recorded.size(), 100000u);
  EXPECT_TRUE(StartsWith(ReadFile(sent[0]), recorded));
  EXPECT_EQ(ProbeStreams(files[0]), "h264,aac");
  // Nothing that fitted was left out: the disk has no room for one byte more.
  std::FILE* probe = std::fopen((disk.path() + "/probe").c_str(), "wb");
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(std::fputc('x', probe) == EOF || std::fflush(probe) != 0);
  std::fclose(probe);
}

// A folder where no file can be made is named as the cause, in UTF-8, instead of
// the stream; the command exits with 7 and nothing is recorded.
TEST(CommandLine, AFolderThatCannotBeWrittenIsNamed) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  const TmpfsMount disk(out.File("只读"), "ro,size=16k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a read-only file system needs root";
  const ProcessResult result =
      Liverec({"record", "--api-host", demo.host(), "-o", disk.path(), demo.ShareLink("live")});
  EXPECT_EQ(result.exitCode, 7) << result.err;
  EXPECT_NE(result.err.find("无法写入文件夹: " + disk.path()), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("无法获取直播流"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(FilesIn(disk.path(), ".flv").empty());
}


// A room that stays live while its connections are cut: each cut brings the link's
// resolution again and a new file after a back-off that doubles, every file holds
// exactly what its connection delivered, and the recording ends when the live
// does.
TEST(CommandLine, RecordReconnectsIntoNewFilesUntilTheLiveEnds) {
  DemoPlatform demo({.flakyAfterSeconds = 2});
  ASSERT_TRUE(demo.started());
  TempDir out;
  bool ended = false;
  RunOptions options;
  options.limit = seconds(90);
  options.watch = [&](const std::string&, const std::string& err) {
    if (!ended && Count(err, "] started ") >= 3) ended = demo.Control("flaky", "end");
    return 0;
  };
  const ProcessResult result =
      Liverec({"record", "--index", "no", "--api-host", demo.host(), "-o", out.path(), demo.ShareLink("flaky")},
              options);
  ASSERT_TRUE(ended) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;

  const auto files = out.Files(".flv");
  ASSERT_GE(files.size(), 3u) << result.err;
  const auto lines = Lines(result.out);
  for (const auto& file : files) {
    EXPECT_TRUE(Contains(lines, file)) << file << " is printed on a line of its own\n" << result.out;
    EXPECT_EQ(ProbeStreams(file), "h264,aac") << file;
    EXPECT_NE(result.err.find("started " + demo.ShareLink("flaky") + " -> " + file + "\n"), std::string::npos)
        << result.err;
  }
  EXPECT_TRUE(SortedContents(files) == SortedContents(demo.SentFiles()))
      << "each file holds what one connection delivered";
  EXPECT_NE(result.err.find("[1] reconnecting (1) after connection failed, in 1 s\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[1] reconnecting (2) after connection failed, in 2 s\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[1] ended (the live has ended): " + std::to_string(files.size()) + " files, "),
            std::string::npos)
      << result.err;
}

// A stream that stalls is taken like a cut: the recording reconnects into a new
// file, each file holds what its connection sent, and the live's end ends it.
TEST(CommandLine, RecordReconnectsAfterAStall) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  bool ended = false;
  RunOptions options;
  options.limit = seconds(60);
  options.watch = [&](const std::string&, const std::string& err) {
    if (!ended && Count(err, "] started ") >= 2) ended = demo.Control("silent", "end");
    return 0;
  };
  const ProcessResult result = Liverec({"record", "--stall-timeout", "1", "--index", "no", "--api-host",
                                        demo.host(), "-o", out.path(), demo.ShareLink("silent")},
                                       options);
  ASSERT_TRUE(ended) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("[1] reconnecting (1) after stalled, in 1 s\n"), std::string::npos) << result.err;
  const auto files = out.Files(".flv");
  ASSERT_GE(files.size(), 2u);
  EXPECT_TRUE(SortedContents(files) == SortedContents(demo.SentFiles()));
  EXPECT_NE(result.err.find("[1] ended (the live has ended): "), std::string::npos) << result.err;
}

// Without reconnecting, a cut ends the recording as a failure (6): one file, and
// the line says why.
TEST(CommandLine, RecordWithoutReconnectingKeepsOneFile) {
  DemoPlatform demo({.flakyAfterSeconds = 2});
  ASSERT_TRUE(demo.started());
  TempDir out;
  RunOptions options;
  options.limit = seconds(30);
  const ProcessResult result = Liverec(
      {"record", "--no-reconnect", "--index", "no", "--api-host", demo.host(), "-o", out.path(),
       demo.ShareLink("flaky")},
      options);
  EXPECT_EQ(result.exitCode, 6) << result.err;
  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), 1u) << result.err;
  ASSERT_EQ(demo.SentFiles().size(), 1u);
  EXPECT_TRUE(ReadFile(files[0]) == ReadFile(demo.SentFiles()[0]));
  EXPECT_EQ(result.err.find("reconnecting"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[1] failed (the connection broke): 1 file, "), std::string::npos) << result.err;
}

// --wait: a room that is not live is checked until it goes live, recorded, and the
// command ends with its live.
TEST(CommandLine, RecordWaitsForTheLiveThenRecordsIt) {
  DemoPlatform demo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(demo.started());
  TempDir out;
  bool wentLive = false;
  bool ended = false;
  RunOptions options;
  options.limit = seconds(60);
  options.watch = [&](const std::string&, const std::string& err) {
    if (!wentLive && err.find("[1] waiting for the live (the live has ended), next check in ") != std::string::npos) {
      wentLive = demo.Control("later", "live");
    }
    if (wentLive && !ended && err.find("] started ") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ended = demo.Control("later", "end");
    }
    return 0;
  };
  const ProcessResult result = Liverec(
      {"record", "--wait", "--poll", "1", "--index", "no", "--api-host", demo.host(), "-o", out.path(),
       demo.ShareLink("later")},
      options);
  ASSERT_TRUE(ended) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), 1u) << result.err;
  EXPECT_EQ(Lines(result.out).at(0), files[0]);
  ASSERT_EQ(demo.SentFiles().size(), 1u);
  EXPECT_TRUE(ReadFile(files[0]) == ReadFile(demo.SentFiles()[0]));
  EXPECT_EQ(ProbeStreams(files[0]), "h264,aac");
  EXPECT_NE(result.err.find("[1] ended (the live has ended): 1 file, "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("直播已结束."), std::string::npos) << "a waiting link shows no message\n" << result.err;
}

// A signal ends a waiting command: 130 when nothing was recorded, 0 once something
// was; the files keep what was recorded.
TEST(CommandLine, ASignalEndsAWaitingCommand) {
  DemoPlatform demo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(demo.started());
  struct Case {
    std::string mode;
    std::string room;
    std::string signalWhen;  // the line after which the signal comes
    int exitCode;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {"--wait", "later", "waiting for the live", 130, 0},
      {"--monitor", "later", "waiting for the live", 130, 0},
      {"--monitor", "live", "] started ", 0, 1},
  };
  for (const Case& c : cases) {
    TempDir out;
    RunOptions options;
    options.limit = seconds(30);
    Clock::time_point seen{};
    bool signalled = false;
    options.watch = [&](const std::string&, const std::string& err) {
      if (seen == Clock::time_point{} && err.find(c.signalWhen) != std::string::npos) seen = Clock::now();
      if (signalled || seen == Clock::time_point{} || Clock::now() - seen < seconds(2)) return 0;
      signalled = true;
      return SIGINT;
    };
    const ProcessResult result = Liverec(
        {"record", c.mode, "--poll", "1", "--api-host", demo.host(), "-o", out.path(), demo.ShareLink(c.room)},
        options);
    EXPECT_TRUE(signalled) << c.mode << " " << c.room << ": " << result.err;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.mode << " " << c.room << ": " << result.err;
    EXPECT_EQ(out.Files(".flv").size(), c.files) << c.mode << " " << c.room;
    EXPECT_NE(result.err.find("[1] ended (stopped): "), std::string::npos) << c.mode << " " << c.room << ": "
                                                                           << result.err;
  }
}

// The checks of a waiting room stop at its share page while that says the live
// has ended: the room information, which only a live needs (its pull URL and
// title), is asked for once, by the submit that names the room, and never by the
// checks after it. A live room's check asks for it.
TEST(CommandLine, ChecksOfAnEndedRoomAskForNoRoomInformation) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  RunOptions options;
  options.limit = seconds(30);
  Clock::time_point recording{};
  options.watch = [&](const std::string&, const std::string& err) {
    if (recording == Clock::time_point{} && err.find("] started ") != std::string::npos) recording = Clock::now();
    return recording != Clock::time_point{} && Clock::now() - recording >= seconds(4) ? SIGINT : 0;
  };
  const ProcessResult result = Liverec({"record", "--monitor", "--poll", "1", "--api-host", demo.host(), "-o",
                                        out.path(), demo.ShareLink("ended"), demo.ShareLink("live")},
                                       options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::optional<std::string> requests = demo.Fetch("/control/requests");
  ASSERT_TRUE(requests) << "the platform's request counts";
  const auto count = [&](const std::string& key) {
    const std::size_t at = requests->find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::atoi(requests->c_str() + at + key.size() + 4);
  };
  EXPECT_GE(count("share_page:ended"), 3) << *requests;
  EXPECT_EQ(count("room_info:ended"), 1) << *requests;
  EXPECT_GE(count("room_info:live"), 1) << *requests;
}

}  // namespace
}  // namespace liverec::test

namespace liverec::test {
namespace {

// An environment without any display: a program that opened its window here
// would end with Qt's abort instead of an exit code.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};

// The help text as README.md shows it: an indented block.
std::string AsReadmeBlock(const std::string& text) {
  std::string block;
  for (const std::string& line : Lines(text)) block += (line.empty() ? "" : "    " + line) + "\n";
  return block;
}

TEST(CommandLineWithoutDisplay, HelpAndVersionPrintAndExitWithZero) {
  RunOptions options;
  options.extraEnv = kNoDisplay;
  const ProcessResult help = Liverec({"--help"}, options);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.err, "");
  for (const std::string option : {"--help", "--version", "--config FILE", "--api-host HOST",
                                   "-o, --output DIR", "--duration SECONDS", "-platform NAME[:OPTIONS]",
                                   "-style NAME"}) {
    EXPECT_NE(help.out.find(" " + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(Liverec({"-h"}, options).out, help.out);
  EXPECT_EQ(Liverec({"record", "--help"}, options).out, help.out);
  // The README's option list, between its markers, is the help text word for word.
  const std::string readme = ReadFile(std::string(LIVEREC_SOURCE_DIR) + "/README.md");
  const std::string begin = "<!-- liverec --help: begin -->\n\n";
  const std::string end = "\n<!-- liverec --help: end -->\n";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find(end);
  ASSERT_NE(from, std::string::npos) << "README.md lacks the line " << begin;
  ASSERT_NE(to, std::string::npos) << "README.md lacks the line " << end;
  ASSERT_LT(from, to);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), AsReadmeBlock(help.out))
      << "README.md does not show `liverec --help` as it is now";

  const ProcessResult version = Liverec({"--version"}, options);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "liverec " LIVEREC_VERSION "\n");
}

TEST(CommandLineWithoutDisplay, MistakesAreUsageErrorsAndOpenNoWindow) {
  RunOptions options;
  options.extraEnv = kNoDisplay;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"recrod", "https://x/s/live/"}, "unknown command recrod"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"https://x/s/a/", "--duration", "3"}, "--duration is no option of the window"},
      {{"record", "-platform", "offscreen", "https://x/s/live/"},
       "-platform is an option of the window only"},
      {{"-o", "/tmp", "record", "https://x/s/live/"}, "the command record must come first"},
      // Without a display, the window says so rather than letting Qt abort.
      {{"https://x/s/live/"}, "no display for the window"},
  };
  for (const auto& [args, reason] : cases) {
    const ProcessResult result = Liverec(args, options);
    EXPECT_EQ(result.exitCode, 1) << reason << ": " << result.err;
    EXPECT_NE(result.err.find("liverec: " + reason), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << reason;
  }
}

// Qt's own options reach Qt: a platform plugin named on the command line is the
// one Qt looks for.
TEST(CommandLineWithoutDisplay, QtOptionsReachTheWindow) {
  RunOptions options;
  options.extraEnv = kNoDisplay;
  for (const std::string option : {"-platform", "--platform"}) {
    const ProcessResult result = Liverec({option, "no-such-plugin"}, options);
    EXPECT_NE(result.exitCode, 0) << option;
    EXPECT_NE(result.err.find("\"no-such-plugin\""), std::string::npos) << option << ": " << result.err;
    EXPECT_EQ(result.err.find("liverec:"), std::string::npos) << option << ": " << result.err;
  }
}

// The config file gives the settings of a recording; the command line wins over
// it; a file that cannot be used is an error naming it.
TEST(ConfigFile, SettingsReachTheRecordingAndTheCommandLineWins) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir work;
  const std::string config = "# recordings of the demo\n"
                             "api-host = " + demo.host() + "\n"
                             "output = " + work.File("from-file") + "\n"
                             "duration = 2\n";
  RunOptions options;
  options.limit = seconds(60);  // the duration from the file ends the recording
  options.extraEnv = {"XDG_CONFIG_HOME=" + work.File("xdg")};
  std::filesystem::create_directories(work.File("xdg/liverec"));
  std::ofstream(work.File("xdg/liverec/config")) << config;
  std::ofstream(work.File("named")) << config;

  // The default file, then one named with --config and -o over its output.
  const ProcessResult fromDefault = Liverec({"record", demo.ShareLink("live")}, options);
  EXPECT_EQ(fromDefault.exitCode, 0) << fromDefault.err;
  EXPECT_EQ(FilesIn(work.File("from-file"), ".flv").size(), 1u);
  const std::vector<std::string> overriding = {"record", "--config", work.File("named"), "-o",
                                              work.File("from-cli"), demo.ShareLink("live")};
  const ProcessResult overridden = Liverec(overriding, options);
  EXPECT_EQ(overridden.exitCode, 0) << overridden.err;
  EXPECT_EQ(FilesIn(work.File("from-file"), ".flv").size(), 1u);
  const auto files = FilesIn(work.File("from-cli"), ".flv");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ProbeStreams(files[0]), "h264,aac");

  std::ofstream(work.File("bad")) << "api-host=" << demo.host() << "\noutptu=/tmp\n";
  const std::vector<std::pair<std::string, std::string>> broken = {
      {work.File("bad"), work.File("bad") + ":2: unknown key \"outptu\""},
      {work.File("absent"), work.File("absent") + " does not exist"},
  };
  for (const auto& [file, message] : broken) {
    const ProcessResult result = Liverec({"record", "--config", file, demo.ShareLink("live")}, options);
    EXPECT_EQ(result.exitCode, 1) << file;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << file;
  }
}

TEST(CommandLine, RecordWithoutAFolderRecordsIntoTheCurrentOne) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir work;
  const ProcessResult result =
      RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work.path(), LIVEREC_BINARY, "record",
                  "--api-host", demo.host(), "--duration", "2", demo.ShareLink("live")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto files = work.Files(".flv");
  ASSERT_EQ(files.size(), 1u);
  // The printed path is absolute, so that it names the file from anywhere.
  ASSERT_FALSE(Lines(result.out).empty());
  EXPECT_TRUE(std::filesystem::equivalent(Lines(result.out).front(), files[0])) << result.out;
  EXPECT_EQ(Lines(result.out).front().front(), '/');
}

}  // namespace
}  // namespace liverec::test
