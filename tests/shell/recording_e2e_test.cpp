// The submit flow and the recording tasks end to end: the window on Qt's offscreen
// platform, the real resolution, downloaders and files, against the demo platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "demo_server.h"
#include "window_fixture.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "player/growing_file.h"
#include "shell/file_size.h"
#include "shell/globals.h"
#include "cli/program.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "shell/resolve.h"
#include "tests/support/media_files.h"
#include "window/main_window.h"
#include "window/window_globals.h"
#include "window/window_program.h"
#include "window/window_view.h"

namespace liverec {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

using test::RecordingEndToEnd;
using test::StartsWith;
using test::Utf8;
using test::WaitFor;

TEST_F(RecordingEndToEnd, ALiveLinkGivesARowWhoseSizeGrowsAndAFileWithTheBytesSent) {
  SetUpDemo();
  Submit("live");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30))) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(Cell(0, 1), "https://" + demo_->host() + "/stream/live.flv");
  const std::string path = Cell(0, 2);
  EXPECT_TRUE(std::regex_match(path, std::regex(out_.path() + "/\\d{13}\\.flv"))) << path;
  EXPECT_EQ(Cell(0, 3), "0KB");
  EXPECT_TRUE(std::regex_match(Cell(0, 4), std::regex("\\d{1,2}月\\d{1,2}日 (\\d|1\\d|2[0-3]):([1-5]?\\d)")))
      << Cell(0, 4);
  EXPECT_EQ(Cell(0, 5), std::to_string(LastThreadHandle.load()));
  EXPECT_EQ(Status(0), "录制中");
  EXPECT_NE(ToolTip(0).find(path), std::string::npos) << ToolTip(0);
  EXPECT_GT(LastThreadHandle.load(), 0);
  EXPECT_EQ(TaskCount.load(), 1);
  EXPECT_EQ(CurrentStreamUrl, Cell(0, 1));

  // About a second later the player has the file, the button works again and the
  // size column shows the first size; five seconds later a larger one.
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 3) != "0KB"; }, seconds(10)));
  EXPECT_TRUE(ButtonEnabled());
  EXPECT_TRUE(WaitFor([&] { return Player.CurrentUrl() == path; }, seconds(5))) << Player.CurrentUrl();
  EXPECT_TRUE(IsGrowingFile(FileName(path)));
  const std::string firstSize = Cell(0, 3);
  EXPECT_TRUE(std::regex_match(firstSize, std::regex("\\d+(\\.\\d+)? (B|KB|MB)"))) << firstSize;
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 3) != firstSize; }, seconds(12)));
  EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());

  StopRecordings();
  ASSERT_TRUE(WaitForTaskThreads(10000));
  EXPECT_EQ(test::ProbeStreams(path), "h264,aac");
  const auto sent = demo_->SentFiles();
  ASSERT_EQ(sent.size(), 1u);
  const std::string recorded = test::ReadFile(path);
  EXPECT_GT(recorded.size(), 100000u);
  EXPECT_TRUE(StartsWith(test::ReadFile(sent[0]), recorded)) << "the file holds what the server sent";
}

// Without reconnecting, a stream that ends ends its recording: the row stays with
// its final size and says 已结束, and the slot is free again.
TEST_F(RecordingEndToEnd, AStreamThatEndsLeavesItsRowAndExactlyTheBytesSent) {
  SetUpDemo({.dropAfterSeconds = 3, .bitrateKbps = 400, .chunked = true});
  TaskOptions options = DefaultTaskOptions();
  options.reconnect = false;
  SetDefaultTaskOptions(options);
  Submit("drop");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  const std::string path = Cell(0, 2);
  // The end of the stream brings a last size update at once.
  const auto sent = [&] { return demo_->SentFiles(); };
  ASSERT_TRUE(WaitFor(
      [&] {
        return sent().size() == 1 && Cell(0, 3) != "0KB" && FileSize(path) > 0 &&
               test::ReadFile(path) == test::ReadFile(sent()[0]);
      },
      seconds(20)));
  EXPECT_EQ(List()->rowCount(), 1);
  EXPECT_EQ(test::ProbeStreams(path), "h264,aac");
  EXPECT_TRUE(WaitFor([&] { return Status(0) == "已结束"; }, seconds(5))) << Status(0);
  EXPECT_EQ(TaskCount.load(), 0) << "the ended recording gave its slot back";
  EXPECT_EQ(Cell(0, 3), Utf8(FileSizeText(FileName(path), true))) << "the final size";
  EXPECT_EQ(Player.CurrentUrl(), path);
  EXPECT_TRUE(WaitFor([&] { return !IsGrowingFile(FileName(path)); }, seconds(5)))
      << "the player knows the file is complete";
}

// A split recording with the remux on: the player follows the recording into its
// second part, and once the stream has ended the row says that the last file has
// become an MP4, which its size cell's tool tip names; the row's tool tip lists
// both parts.
TEST_F(RecordingEndToEnd, ASplitRecordingIsFollowedByThePlayerAndItsRowShowsTheRemux) {
  // The recording ends with its stream.
  TaskOptions oneConnection = DefaultTaskOptions();
  oneConnection.split = {.media_ms = 4000};
  oneConnection.remux = {.toMp4 = true};
  oneConnection.reconnect = false;
  SetDefaultTaskOptions(oneConnection);
  SetUpDemo({.dropAfterSeconds = 6, .bitrateKbps = 400, .chunked = false});
  Submit("drop");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  const std::string first = Cell(0, 2);
  const std::string second = first.substr(0, first.size() - 4) + ".part002.flv";
  EXPECT_TRUE(WaitFor([&] { return Player.CurrentUrl() == second; }, seconds(15))) << Player.CurrentUrl();
  // The first part's MP4 comes first; the row then names the last one's.
  const std::string done = "已转为MP4";
  const std::string mp4 = second.substr(0, second.size() - 4) + ".mp4";
  ASSERT_TRUE(WaitFor([&] { return List()->item(0, 3)->toolTip().toStdString() == mp4; }, seconds(20)))
      << Cell(0, 3);
  EXPECT_TRUE(std::regex_match(Cell(0, 3), std::regex("\\d+(\\.\\d+)? (B|KB|MB)  " + done))) << Cell(0, 3);
  for (const std::string& file : {first.substr(0, first.size() - 4) + ".mp4", mp4}) {
    const test::MediaProbe probe = test::ProbeMedia(file);
    EXPECT_TRUE(probe.valid && probe.videoPackets > 0 && probe.audioPackets > 0) << file << probe.errors;
  }
  EXPECT_FALSE(IsGrowingFile(FileName(first)));
  EXPECT_TRUE(WaitFor([&] { return !IsGrowingFile(FileName(second)); }, seconds(5)));
  EXPECT_EQ(Cell(0, 2), second);
  EXPECT_NE(ToolTip(0).find(first), std::string::npos) << ToolTip(0);
  EXPECT_NE(ToolTip(0).find(second), std::string::npos) << ToolTip(0);
}

// Recordings into folders that the user named with Chinese characters, a space and
// a character that code page 936 cannot hold (☃, which the list shows as "?"): the
// list shows each file's display text, and the player plays the real file while it
// grows.
TEST_F(RecordingEndToEnd, ARecordingInAFolderWithAChineseNamePlaysInThePlayer) {
  SetUpDemo();
  const char* const folderNames[] = {"录制 文件夹", "录制 ☃ 文件夹"};
  for (const char* folderName : folderNames) {
    SCOPED_TRACE(folderName);
    const std::string folder = out_.File(folderName);
    ASSERT_TRUE(CreateDirectories(folder));
    TaskOptions options = DefaultTaskOptions();
    options.directory = folder;
    SetDefaultTaskOptions(options);
    const int row = List()->rowCount();
    Submit("live");
    ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == row + 1; }, seconds(30)))
        << ::testing::PrintToString(Messages());
    const auto files = test::FilesIn(folder, ".flv");
    ASSERT_EQ(files.size(), 1u);
    const FileName file(files[0]);
    EXPECT_EQ(Cell(row, 2), Utf8(file.DisplayText()));

    ASSERT_TRUE(WaitFor([&] { return Player.CurrentUrl() == file.DisplayText(); }, seconds(5)))
        << Utf8(Player.CurrentUrl());
    EXPECT_TRUE(IsGrowingFile(file));
    EXPECT_TRUE(WaitFor([&] { return Player.PositionSeconds() >= 2; }, seconds(20)))
        << "the player stays black: " << Player.StreamStatus() << " at " << Player.PositionText();
    EXPECT_EQ(Player.PlayState(), 1);
  }
  EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
}

// The message comes first; the question whether to wait for the live follows it,
// and No leaves things as they were.
TEST_F(RecordingEndToEnd, AnEndedLiveOrAMissingPullUrlShowsAMessageAndStartsNothing) {
  SetUpDemo();
  AnswerNextQuestion(QMessageBox::No);
  Submit("ended");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages().back(), "直播已结束.");
  AnswerNextQuestion(QMessageBox::No);
  Submit("nourl");
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(Messages().back(), "无法获取推流地址.");
  EXPECT_EQ(Questions(), std::vector<std::string>(2, "等待开播并自动录制?"));
  EXPECT_EQ(CurrentStreamUrl, "");
  WaitWithEvents(300);
  EXPECT_EQ(List()->rowCount(), 0);
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_TRUE(ButtonEnabled());
  EXPECT_TRUE(out_.Files(".flv").empty());
}

TEST_F(RecordingEndToEnd, AnErrorPageStreamGivesItsSlotToTheNextRecording) {
  SetUpDemo();
  Submit("error");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages().back(), "无法获取直播流!");
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled(); }, seconds(5)));
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_EQ(List()->rowCount(), 0);
  EXPECT_TRUE(out_.Files(".flv").empty()) << "the failed start leaves no file";

  Submit("live");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  EXPECT_EQ(TaskCount.load(), 1) << "slot 1 again";
  EXPECT_EQ(Cell(0, 0), "1");
}

// Two tasks run at once when a submit starts one while another is still starting
// (a nested submit does that). When one fails to start, it gives its slot back:
// the other recording keeps receiving its stream, and the next task takes the
// freed slot instead of the running recording's.
TEST_F(RecordingEndToEnd, AFailedStartGivesItsSlotBackAndLeavesTheRunningRecordingAlone) {
  SetUpDemo();
  test::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  const std::string live = "https://" + demo_->host() + "/stream/live.flv";

  StartRecordingTask("https://" + silent.host() + "/stream/never.flv", *view_);
  ASSERT_TRUE(WaitFor([] { return TaskCount.load() == 1; }, seconds(5)));
  StartRecordingTask(live, *view_);
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  const std::string path = Cell(0, 2);
  ASSERT_TRUE(WaitForMessages(1)) << "the handshake with the silent listener runs out";
  EXPECT_EQ(Messages().back(), "无法获取直播流!");
  EXPECT_EQ(TaskCount.load(), 1) << "the failed start gave its slot back";

  const std::int64_t sizeAtFailure = FileSize(path);
  EXPECT_TRUE(WaitFor([&] { return FileSize(path) > sizeAtFailure + 20000; }, seconds(10)))
      << "the running recording still receives its stream";

  StartRecordingTask(live, *view_);
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 2; }, seconds(30)));
  EXPECT_EQ(TaskCount.load(), 2);
  const std::int64_t sizeAfterThird = FileSize(path);
  EXPECT_TRUE(WaitFor([&] { return FileSize(path) > sizeAfterThird + 20000; }, seconds(10)))
      << "the third task took a slot of its own";
  EXPECT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
}

// ---- Scenarios that need a process of their own --------------------------------

// Runs this test program again with one test selected, extra environment and
// arguments; the child's own assertions decide its exit code.
test::ProcessResult RunChild(const std::string& filter, std::vector<std::string> env,
                             std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"/proc/self/exe", "--gtest_filter=" + filter};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("LIVEREC_CHILD=1");
  test::RunOptions options;
  options.extraEnv = std::move(env);
  return test::RunProcess(argv, options);
}

bool InChild() { return std::getenv("LIVEREC_CHILD") != nullptr; }

TEST_F(RecordingEndToEnd, ChildWithoutTlsLibraries) {
  if (!InChild()) GTEST_SKIP() << "runs in the child of MissingTlsLibrariesRefuseEachStart";
  SetUpDemo();
  Submit("live");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages().back(), "请先下载内核文件");
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled(); }, seconds(5)));
  EXPECT_EQ(TaskCount.load(), 0) << "the refused start gives its slot back";
  Submit("live");
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(Messages().back(), "请先下载内核文件");
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_EQ(List()->rowCount(), 0);
  EXPECT_TRUE(out_.Files(".flv").empty());
}

TEST(RecordingProcess, MissingTlsLibrariesRefuseEachStart) {
  if (InChild()) GTEST_SKIP();
  const test::ProcessResult child =
      RunChild("RecordingEndToEnd.ChildWithoutTlsLibraries", test::WithoutTlsLibraries(NO_TLS_PRELOAD));
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// The program itself (RunProgram) with three recordings running; the window is
// closed as a user would. Says so once RunProgram has returned: it returns only
// when every recording task ended within the short grace that shut-down gives
// them, and otherwise leaves the process at once through _Exit.
TEST(RecordingProcess, ChildClosesTheWindowWhileRecording) {
  if (!InChild()) GTEST_SKIP() << "runs in the child of ClosingTheWindowEndsRecordingsAtOnce";
  static const char* const link = std::getenv("LIVEREC_CHILD_LINK");
  static const char* const host = std::getenv("LIVEREC_CHILD_HOST");
  static const char* const out = std::getenv("LIVEREC_CHILD_OUT");
  ASSERT_TRUE(link && host && out);
  qAddPreRoutine([] {
    QTimer::singleShot(0, [] {
      MainWindow* window = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<MainWindow*>(widget)) window = found;
      }
      if (window == nullptr) std::abort();
      QTableWidget* list = window->controls().超级列表框1;
      QPushButton* button = window->controls().按钮1;
      for (int row = 1; row <= 3; ++row) {
        button->click();
        if (!WaitFor([&] { return list->rowCount() == row && button->isEnabled(); }, seconds(30))) std::abort();
      }
      WaitWithEvents(2500);
      window->close();
    });
  });
  char name[] = "liverec";
  std::vector<std::string> args = {"--api-host", host, "-o", out, "--index", "no", link};
  std::vector<char*> argv = {name};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int code = RunProgram(static_cast<int>(argv.size()) - 1, argv.data(), RunWindowInProcess);
  std::printf("program returned\n");
  std::fflush(stdout);
  std::_Exit(code);  // the exit code is the program's
}

TEST(RecordingProcess, ClosingTheWindowEndsRecordingsAtOnce) {
  if (InChild()) GTEST_SKIP();
  test::DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  test::TempDir out;
  test::TempDir dataHome;  // the room store of the window, the test's own
  const test::ProcessResult child = RunChild(
      "RecordingProcess.ChildClosesTheWindowWhileRecording",
      {"LIVEREC_CHILD_LINK=" + demo.ShareLink("live"), "LIVEREC_CHILD_HOST=" + demo.host(),
       "LIVEREC_CHILD_OUT=" + out.path(), "XDG_DATA_HOME=" + dataHome.path()});
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  // The streams never end by themselves and each task sleeps in 5-second waits
  // for its next size refresh: only a close that wakes those waits lets every
  // task end within the grace, and so lets the program return.
  EXPECT_NE(child.out.find("program returned"), std::string::npos)
      << "closing wakes the recordings instead of waiting them out\n" << child.out << child.err;

  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), 3u);
  const auto sent = demo.SentFiles();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> sentContent;
  for (const auto& file : sent) sentContent.push_back(test::ReadFile(file));
  for (const auto& file : files) {
    EXPECT_EQ(test::ProbeStreams(file), "h264,aac") << file;
    const std::string recorded = test::ReadFile(file);
    EXPECT_GT(recorded.size(), 10000u);
    bool matched = false;
    for (const auto& content : sentContent) matched = matched || StartsWith(content, recorded);
    EXPECT_TRUE(matched) << file << " holds the start of what one connection sent";
  }
}

}  // namespace
}  // namespace liverec
