// While the window resolves a link, 提交 is disabled and the busy cursor shows;
// every outcome (a recording, a message, a cancel) ends both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <chrono>
#include <string>

#include "http/web_cancel.h"
#include "platform/ui.h"
#include "shell/recording.h"
#include "window_fixture.h"

namespace liverec {
namespace {

using std::chrono::seconds;
using test::Clock;
using test::RecordingEndToEnd;
using test::WaitFor;

// The window's sign of work as it stands now. UI thread.
struct Sign {
  bool busyCursor = false;
  bool buttonEnabled = false;
};

Sign SignOf(const MainWindow& window) {
  const QCursor* cursor = QApplication::overrideCursor();
  return {cursor != nullptr && cursor->shape() == Qt::BusyCursor, window.controls().按钮1->isEnabled()};
}

TEST_F(RecordingEndToEnd, ASlowResolutionShowsItsWorkUntilItIsCancelled) {
  SetUpDemo();
  // The share page of "stall" trickles one byte a second: the resolution runs
  // until the web requests are cancelled, which a look after a second does.
  Sign during;
  QTimer::singleShot(1000, [&] {
    during = SignOf(*window_);
    SetWebRequestsCancelled(true);
  });
  const auto start = Clock::now();
  Submit("stall");
  SetWebRequestsCancelled(false);
  EXPECT_LT(Clock::now() - start, seconds(20));
  EXPECT_TRUE(during.busyCursor);
  EXPECT_FALSE(during.buttonEnabled);
  const Sign after = SignOf(*window_);
  EXPECT_FALSE(after.busyCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(after.buttonEnabled);
  EXPECT_TRUE(Messages().empty());
}

// A message shows without the sign; so does the question after it, and a
// recording's row.
TEST_F(RecordingEndToEnd, EveryOutcomeOfASubmitEndsTheSignOfWork) {
  SetUpDemo();
  std::vector<std::pair<std::string, Sign>> atMessage;
  SetMessageSink([&](const std::string& text) { atMessage.emplace_back(test::Utf8(text), SignOf(*window_)); });
  for (const char* room : {"ended", "nourl", "noanswer"}) {
    AnswerNextQuestion(QMessageBox::No);
    Submit(room);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << room;
    EXPECT_TRUE(ButtonEnabled()) << room;
  }
  ASSERT_EQ(atMessage.size(), 3u);
  for (const auto& [text, sign] : atMessage) {
    EXPECT_FALSE(sign.busyCursor) << text;
    EXPECT_TRUE(sign.buttonEnabled) << text;
  }
  EXPECT_EQ(Questions().size(), 3u);

  Submit("live");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return List()->rowCount() == 1; }, seconds(30)));
  // The task holds the button until its file plays, then gives it back.
  EXPECT_TRUE(WaitFor([&] { return ButtonEnabled(); }, seconds(10)));
  StopRecordings();
  EXPECT_TRUE(WaitForTaskThreads(10000));
}

}  // namespace
}  // namespace liverec
