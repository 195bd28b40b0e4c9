// Recording without a user at the window: reconnecting while a room stays live,
// rows that wait for a live, the status column through each state, the row's
// context menu, and slots that come back once recordings end. The window on Qt's
// offscreen platform against the demo platform.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <chrono>
#include <set>

#include "demo_server.h"
#include "window_fixture.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "shell/file_size.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "window/window_globals.h"

namespace liverec {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using test::RecordingEndToEnd;
using test::WaitFor;

class UnattendedRecording : public RecordingEndToEnd {
 protected:
  // Rooms that are not live are checked every second.
  UnattendedRecording() {
    TaskOptions options = DefaultTaskOptions();
    options.poll = seconds(1);
    SetDefaultTaskOptions(options);
  }

  // Waits for row `row`'s status to read `status`.
  bool WaitForStatus(int row, const std::string& status, Clock::duration limit = seconds(30)) {
    return WaitFor([&] { return Status(row) == status; }, limit);
  }
};

// A room whose connections are cut while it stays live: the row goes 录制中 ->
// 重连中 (1) -> 录制中 in a new file, lists every file in its tooltip, and the
// player follows the room into the new file; when the live ends the row says
// 已结束, keeps its files and gives its slot back.
TEST_F(UnattendedRecording, ACutConnectionReconnectsIntoANewFileUntilTheLiveEnds) {
  SetUpDemo({.flakyAfterSeconds = 3});
  Submit("flaky");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30))) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Status(0), "录制中");
  const std::string first = Cell(0, 2);
  ASSERT_TRUE(WaitFor([&] { return Player.CurrentUrl() == first; }, seconds(5)));

  ASSERT_TRUE(WaitForStatus(0, "重连中 (1)"));
  EXPECT_EQ(TaskCount.load(), 1) << "a reconnecting recording keeps its slot";
  ASSERT_TRUE(WaitForStatus(0, "录制中"));
  const std::string second = Cell(0, 2);
  EXPECT_NE(second, first);
  EXPECT_TRUE(WaitFor([&] { return Player.CurrentUrl() == second; }, seconds(5)))
      << "the player follows the room: " << Player.CurrentUrl();
  EXPECT_NE(ToolTip(0).find(first), std::string::npos) << ToolTip(0);
  EXPECT_NE(ToolTip(0).find(second), std::string::npos) << ToolTip(0);

  ASSERT_TRUE(demo_->Control("flaky", "end"));
  ASSERT_TRUE(WaitForStatus(0, "已结束"));
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_EQ(List()->rowCount(), 1);
  const auto files = out_.Files(".flv");
  const auto sent = demo_->SentFiles();
  ASSERT_EQ(files.size(), sent.size());
  ASSERT_GE(files.size(), 2u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(test::ReadFile(files[i]) == test::ReadFile(sent[i])) << files[i];
    EXPECT_EQ(test::ProbeStreams(files[i]), "h264,aac") << files[i];
  }
  EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
}

// Without reconnecting, a cut ends the recording as a failure, with its cause.
TEST_F(UnattendedRecording, WithoutReconnectingACutFailsTheRow) {
  SetUpDemo({.flakyAfterSeconds = 2});
  TaskOptions options = DefaultTaskOptions();
  options.reconnect = false;
  SetDefaultTaskOptions(options);
  Submit("flaky");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  ASSERT_TRUE(WaitForStatus(0, "失败：连接中断"));
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_EQ(out_.Files(".flv").size(), 1u);
  EXPECT_EQ(demo_->SentFiles().size(), 1u);
}

// A room that is not live: after its message the user is asked whether to wait.
// Yes adds a row that waits (等待开播), records the live when it comes, waits
// again when it ends, and stops on Delete; No adds nothing.
TEST_F(UnattendedRecording, ARoomThatIsNotLiveCanBeKeptWaitingForItsLives) {
  SetUpDemo({.liveAfterSeconds = 3600});
  AnswerNextQuestion(QMessageBox::No);
  Submit("later");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages().back(), "直播已结束.");
  ASSERT_EQ(Questions(), std::vector<std::string>{"等待开播并自动录制?"});
  WaitWithEvents(300);
  EXPECT_EQ(List()->rowCount(), 0);

  AnswerNextQuestion(QMessageBox::Yes);
  Submit("later");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  EXPECT_EQ(Status(0), "等待开播");
  EXPECT_EQ(Cell(0, 1), demo_->ShareLink("later"));
  EXPECT_EQ(Cell(0, 2), "");
  EXPECT_EQ(Cell(0, 5), std::to_string(LastThreadHandle.load()));
  EXPECT_EQ(TaskCount.load(), 0) << "a waiting row holds no slot";
  EXPECT_TRUE(ButtonEnabled());

  ASSERT_TRUE(demo_->Control("later", "live"));
  ASSERT_TRUE(WaitForStatus(0, "录制中"));
  EXPECT_EQ(Cell(0, 1), "https://" + demo_->host() + "/stream/later.flv");
  const std::string path = Cell(0, 2);
  EXPECT_EQ(TaskCount.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return FileSize(path) > 20000; }, seconds(10)));

  ASSERT_TRUE(demo_->Control("later", "end"));
  ASSERT_TRUE(WaitForStatus(0, "等待开播")) << Status(0);
  EXPECT_EQ(TaskCount.load(), 0);
  EXPECT_EQ(Cell(0, 2), path) << "the row keeps its file";

  // The next live goes into a new file of the same row.
  ASSERT_TRUE(demo_->Control("later", "live"));
  ASSERT_TRUE(WaitForStatus(0, "录制中"));
  EXPECT_NE(Cell(0, 2), path);
  PressDelete(0);
  ASSERT_TRUE(WaitForStatus(0, "已停止"));
  EXPECT_EQ(TaskCount.load(), 0);
  const auto files = out_.Files(".flv");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) EXPECT_EQ(test::ProbeStreams(file), "h264,aac") << file;
  EXPECT_EQ(Messages().size(), 2u) << ::testing::PrintToString(Messages());
}

// 50 recordings fill the slots: a 51st submit is refused with its message. 停止录制
// from a row's context menu ends that recording alone (its file keeps every byte,
// the others go on), and its slot takes the next submit.
TEST_F(UnattendedRecording, AStoppedRecordingGivesItsSlotToTheNext) {
  SetUpDemo();
  const std::string live = "https://" + demo_->host() + "/stream/live.flv";
  for (int i = 0; i < kPoolSize; ++i) StartRecordingTask(live, *view_);
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == kPoolSize && ButtonEnabled(); }, seconds(60)))
      << List()->rowCount() << " rows " << ::testing::PrintToString(Messages());
  EXPECT_EQ(TaskCount.load(), kPoolSize);

  Submit("live");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages().back(), "录制已达上限: 最多同时录制50个直播.");
  ASSERT_TRUE(WaitFor([&] { return ButtonEnabled(); }, seconds(5)));
  EXPECT_EQ(List()->rowCount(), kPoolSize);

  constexpr int kStopped = 9;
  const auto actions = ChooseFromRowMenu(kStopped, "停止录制");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"停止录制", true}, {"播放", true}, {"打开所在文件夹", true}, {"复制路径", true}};
  EXPECT_EQ(actions, expected);
  ASSERT_TRUE(WaitForStatus(kStopped, "已停止"));
  EXPECT_EQ(TaskCount.load(), kPoolSize - 1);
  const std::string stoppedPath = Cell(kStopped, 2);
  const std::int64_t stoppedSize = FileSize(stoppedPath);
  EXPECT_EQ(Cell(kStopped, 3), test::Utf8(FileSizeText(FileName(stoppedPath), true)));
  const std::string otherPath = Cell(kStopped + 1, 2);
  const std::int64_t otherSize = FileSize(otherPath);
  EXPECT_TRUE(WaitFor([&] { return FileSize(otherPath) > otherSize + 20000; }, seconds(10)))
      << "the other recordings go on";
  EXPECT_EQ(FileSize(stoppedPath), stoppedSize) << "the stopped file grows no more";
  EXPECT_EQ(test::ProbeStreams(stoppedPath), "h264,aac");
  const auto afterStop = ChooseFromRowMenu(kStopped, "");
  ASSERT_FALSE(afterStop.empty());
  EXPECT_EQ(afterStop[0], (std::pair<std::string, bool>{"停止录制", false})) << "the row's task has ended";

  Submit("live");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == kPoolSize + 1; }, seconds(30)))
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(Cell(kPoolSize, 0), std::to_string(kPoolSize + 1));
  EXPECT_EQ(Status(kPoolSize), "录制中");
  EXPECT_EQ(TaskCount.load(), kPoolSize);
  EXPECT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
}

// The other row actions: 播放 and a double-click play the row's file, 复制路径 puts
// its real path on the clipboard, 打开所在文件夹 opens its folder; a waiting row has
// no file to act on.
TEST_F(UnattendedRecording, RowActionsPlayCopyAndOpenTheRowsFile) {
  SetUpDemo({.liveAfterSeconds = 3600});
  Submit("live");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1 && ButtonEnabled(); }, seconds(30)));
  Submit("live");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 2 && ButtonEnabled(); }, seconds(30)));
  const std::string first = Cell(0, 2);
  const std::string second = Cell(1, 2);
  ASSERT_TRUE(WaitFor([&] { return Player.CurrentUrl() == second; }, seconds(5)));

  ChooseFromRowMenu(0, "播放");
  EXPECT_TRUE(WaitFor([&] { return Player.CurrentUrl() == first; }, seconds(5))) << Player.CurrentUrl();
  DoubleClick(1);
  EXPECT_TRUE(WaitFor([&] { return Player.CurrentUrl() == second; }, seconds(5))) << Player.CurrentUrl();

  ChooseFromRowMenu(0, "复制路径");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), first);

  test::OpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  ChooseFromRowMenu(1, "打开所在文件夹");
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(out_.path() + "/")));

  AnswerNextQuestion(QMessageBox::Yes);
  Submit("later");
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 3; }, seconds(10)));
  const auto actions = ChooseFromRowMenu(2, "");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"停止录制", true}, {"播放", false}, {"打开所在文件夹", false}, {"复制路径", false}};
  EXPECT_EQ(actions, expected);
}

}  // namespace
}  // namespace liverec
