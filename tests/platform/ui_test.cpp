// The bridge to the UI thread: blocking and queued calls, pending events, waits,
// and messages, shown in the window's message box while it is installed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "window/message_box.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time used by the calling thread alone, in seconds, so a wait that sleeps can be told from
// one that polls in a loop; for example, tv_sec 1 and tv_nsec 250000000 give 1.25.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// No QApplication exists in this test, since each UiBridge test makes and destroys its own. Here
// the test's thread counts as the UI thread and a spawned thread does not, and both blocking and
// posted calls have run by the time they return.
TEST(UiBridgeWithoutApplication, RunsEverythingOnTheCallingThread) {
  EXPECT_TRUE(IsUiThread());
  bool ran = false;
  RunOnUiThreadBlocking([&] { ran = true; });
  EXPECT_TRUE(ran);
  ran = false;
  PostToUiThread([&] { ran = true; });
  EXPECT_TRUE(ran);
  ProcessPendingEvents();

  std::atomic<bool> workerIsUi{true};
  std::thread([&] { workerIsUi = IsUiThread(); }).join();
  EXPECT_FALSE(workerIsUi);

  // With no application, ShowMessage writes the caption and the text as one line to standard error
  // instead of showing a box. The expected line differs from the argument's bytes, so the text is
  // converted before it is written.
  testing::internal::CaptureStderr();
  ShowMessage("\xD6\xB1\xB2\xA5\xD2\xD1\xBD\xE1\xCA\xF8.");  // 直播已结束.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "信息：直播已结束.\n");
}

// Gives each test a QApplication, which makes the test's thread the UI thread, and installs the
// window's message box. The destructor clears any message sink a test set, so the next test starts
// without one.
class UiBridge : public ::testing::Test {
 protected:
  UiBridge() : app_(argc_, argv_) {}
  ~UiBridge() override { SetMessageSink(nullptr); }

  // Runs the UI thread's event loop until `worker` has finished. A worker still
  // blocked after 20 s ends the test program with that failure, instead of a join
  // that would wait for ever.
  static void RunUntilJoined(std::thread& worker, std::atomic<bool>& done) {
    // The deadline guards both the processing loop and the join after it.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < deadline) {
      // Processing events on this thread is what lets a worker's blocking call or message box
      // finish. The 10 ms cap and the 1 ms sleep poll `done` without spinning hard.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
      ADD_FAILURE() << "the worker is still blocked after 20 s";
      std::fflush(stdout);
      // Returning here would destroy a joinable std::thread, which terminates the program anyway.
      // Flushing first lets the recorded failure reach the output before the abort.
      std::abort();
    }
    // Reached only once `done` is set, so the join returns promptly.
    worker.join();
  }

  // Answers every message box that appears: records its caption, text and
  // buttons, then presses its one button.
  struct BoxAnswerer {
    std::vector<QString> captions, texts;
    std::vector<int> buttonCounts;
    QTimer timer;
    BoxAnswerer() {
      // Fires every 10 ms from whichever event loop is running. Only a QMessageBox that is the
      // active modal widget is recorded, and it is closed only through its Ok button.
      QObject::connect(&timer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        captions.push_back(box->windowTitle());
        texts.push_back(box->text());
        buttonCounts.push_back(static_cast<int>(box->buttons().size()));
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
      });
      timer.start(10);
    }
  };

  // argv_ points into the writable name_ buffer and ends with a null pointer, as QApplication
  // expects. All three fields are declared before app_, which keeps a reference to argc_, so they
  // are built before it and outlive it.
  int argc_ = 1;
  char name_[16] = "ui_bridge_test";
  char* argv_[2] = {name_, nullptr};
  QApplication app_;
  // Declared after app_, so it is destroyed before the application. Being optional lets a test
  // remove the box early with reset().
  std::optional<MessageBoxInstalled> messageBox_{std::in_place};
};

TEST_F(UiBridge, BlockingCallRunsOnTheUiThreadAndWaits) {
  EXPECT_TRUE(IsUiThread());
  std::atomic<bool> ranOnUi{false}, callFinished{false}, afterCall{false}, done{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsUiThread());
    RunOnUiThreadBlocking([&] {
      // The 20 ms sleep makes an early return visible: afterCall would then read false.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ranOnUi = IsUiThread();
      callFinished = true;
    });
    afterCall = callFinished.load();
    done = true;
  });
  RunUntilJoined(worker, done);
  EXPECT_TRUE(ranOnUi);
  EXPECT_TRUE(afterCall);
}

TEST_F(UiBridge, BlockingCallOnTheUiThreadRunsAtOnce) {
  bool ran = false;
  RunOnUiThreadBlocking([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(UiBridge, PostedCallsRunLaterOnTheUiThreadInOrder) {
  std::vector<int> order;  // UI thread only
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // `i` is captured by value. A call that runs off the UI thread records -1 instead, so `order`
    // checks the thread as well as the sequence.
    for (int i = 0; i < 100; ++i) PostToUiThread([&order, i] { order.push_back(IsUiThread() ? i : -1); });
    done = true;
  });
  RunUntilJoined(worker, done);
  // `done` only means that all 100 calls were posted; this runs any that are still queued before
  // the count is checked.
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

  bool ran = false;
  PostToUiThread([&] { ran = true; });
  EXPECT_FALSE(ran);  // queued, even on the UI thread
  ProcessPendingEvents();
  EXPECT_TRUE(ran);
}

TEST_F(UiBridge, PendingEventsAreProcessedOnTheUiThreadOnly) {
  std::atomic<bool> ran{false};
  PostToUiThread([&] { ran = true; });
  // Processing events on a worker does not run the UI thread's queue, so `ran` stays false until
  // the test's own thread processes it.
  std::thread([] { ProcessPendingEvents(); }).join();
  EXPECT_FALSE(ran);
  ProcessPendingEvents();
  EXPECT_TRUE(ran);
}

TEST_F(UiBridge, WaitOnTheUiThreadKeepsEventsFlowingWithoutSpinning) {
  bool timerFired = false;
  QTimer::singleShot(20, [&] { timerFired = true; });
  const double cpuBefore = ThreadCpuSeconds();
  // The 20 ms timer can only fire if the 300 ms wait runs events. The 0.15 s CPU bound, half the
  // wait, fails a wait that polls in a busy loop.
  WaitWithEvents(300);
  EXPECT_TRUE(timerFired);
  EXPECT_LT(ThreadCpuSeconds() - cpuBefore, 0.15);
}

TEST_F(UiBridge, WaitOnTheUiThreadEndsWhenTheApplicationQuits) {
  QTimer::singleShot(10, [] { QCoreApplication::exit(0); });
  const auto start = Clock::now();
  // The bound is far below the 20000 ms asked for, so the wait must have ended on the
  // application's exit.
  WaitWithEvents(20000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(UiBridge, WaitOnAnotherThreadSleeps) {
  std::atomic<bool> done{false};
  // Starts at 1 so that a worker that never assigns it fails the 0.05 s bound.
  double cpuUsed = 1;
  std::thread worker([&] {
    const double before = ThreadCpuSeconds();
    WaitWithEvents(300);
    cpuUsed = ThreadCpuSeconds() - before;
    done = true;
  });
  RunUntilJoined(worker, done);
  EXPECT_LT(cpuUsed, 0.05);
}

// The worker stays blocked inside ShowMessage until the answerer clicks Ok. RunUntilJoined runs
// the events that show the box and fire the answerer's timer.
TEST_F(UiBridge, MessageFromAnotherThreadBlocksUntilClosed) {
  BoxAnswerer answerer;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ShowMessage("\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xCD\xC6\xC1\xF7\xB5\xD8\xD6\xB7.");  // 无法获取推流地址.
    done = true;
  });
  RunUntilJoined(worker, done);
  ASSERT_EQ(answerer.captions.size(), 1u);
  EXPECT_EQ(answerer.captions[0], QString::fromUtf8("信息："));
  EXPECT_EQ(answerer.texts[0], QString::fromUtf8("无法获取推流地址."));
  EXPECT_EQ(answerer.buttonCounts[0], 1);
}

TEST_F(UiBridge, MessageOnTheUiThreadReturnsWhenClosed) {
  BoxAnswerer answerer;
  // Events keep running inside ShowMessage: the answerer's timer, which fires only from an event
  // loop, has closed the box by the time the call returns.
  ShowMessage("ok");
  ASSERT_EQ(answerer.texts.size(), 1u);
  EXPECT_EQ(answerer.texts[0], QString("ok"));
}

// Once the window has removed its box, a message goes to standard error even
// though the application still runs: nothing waits for a box nobody shows.
TEST_F(UiBridge, MessageWithoutTheWindowsBoxGoesToStandardError) {
  messageBox_.reset();
  // The answerer is created after the box is removed, to show that no box appears at all.
  BoxAnswerer answerer;
  testing::internal::CaptureStderr();
  // The join runs no events, so a ShowMessage that waited for a box would never return.
  std::thread([] { ShowMessage("after the window"); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "信息：after the window\n");
  EXPECT_TRUE(answerer.texts.empty());
}

TEST_F(UiBridge, SinkReceivesMessagesOnTheCallingThread) {
  std::vector<std::string> received;
  std::atomic<bool> sinkOnUi{true};
  SetMessageSink([&](const std::string& text) {
    received.push_back(text);
    sinkOnUi = IsUiThread();
  });
  // The sink is called directly on the worker, because `sinkOnUi` is false, and it takes the place
  // of both the box and standard error.
  std::thread([] { ShowMessage("from worker"); }).join();
  EXPECT_FALSE(sinkOnUi);
  ASSERT_EQ(received, std::vector<std::string>{"from worker"});
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace liverec
