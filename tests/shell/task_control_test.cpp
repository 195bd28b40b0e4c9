// The pieces a recording task waits and reconnects with, without a window: the
// back-off between connections, and the control through which a task is stopped
// and learns that its connection ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/check_scheduler.h"
#include "shell/first_check.h"
#include "shell/reconnect_backoff.h"
#include "shell/task_control.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Rooms that start together are first checked one after another over one poll
// interval; a room that starts alone, once that round is over, at once.
TEST(FirstCheckDelay, SpreadsTheFirstRoundOverOneInterval) {
  constexpr milliseconds kPoll = 2000ms;
  std::vector<milliseconds> delays;
  for (int i = 0; i < kFirstCheckSpread; ++i) delays.push_back(FirstCheckDelay(kPoll));
  EXPECT_LE(delays.front(), 1ms);
  EXPECT_TRUE(std::is_sorted(delays.begin(), delays.end()));
  EXPECT_GE(delays.back(), kPoll - 100ms) << "the round fills the interval";
  EXPECT_LE(delays.back(), kPoll);
  // Evenly: the middle room comes about half an interval in.
  EXPECT_GE(delays[kFirstCheckSpread / 2], kPoll / 2 - 100ms);
  std::this_thread::sleep_for(kPoll);
  EXPECT_EQ(FirstCheckDelay(kPoll), 0ms);
}

// Many jobs take their turns on a few workers, each at its time, while one of
// them stalls; a job that is done is forgotten.
TEST(CheckScheduler, JobsRunOnTimeWhileOneStalls) {
  using Clock = std::chrono::steady_clock;
  constexpr int kJobs = 1000;
  CheckScheduler scheduler(4);
  std::atomic<bool> release{false};
  std::atomic<int> turns{0};
  std::mutex mutex;
  std::vector<int> runs(kJobs, 0);  // guarded by mutex
  // Job 0 stalls until released; the others run three turns 100 ms apart.
  scheduler.Add(0, [&](ResolveSession&) -> std::optional<milliseconds> {
    while (!release) std::this_thread::sleep_for(5ms);
    return std::nullopt;
  }, 0ms);
  const Clock::time_point start = Clock::now();
  for (int job = 1; job < kJobs; ++job) {
    scheduler.Add(job, [&, job](ResolveSession&) -> std::optional<milliseconds> {
      ++turns;
      std::lock_guard lock(mutex);
      return ++runs[static_cast<std::size_t>(job)] < 3 ? std::optional(100ms) : std::nullopt;
    }, milliseconds(job % 200));
  }
  while (turns < 3 * (kJobs - 1) && Clock::now() - start < 20s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(turns, 3 * (kJobs - 1)) << "the stalled job held the others up";
  // A job is forgotten just after its last turn returns.
  while (scheduler.Jobs() > 1 && Clock::now() - start < 22s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(scheduler.Jobs(), 1u);
  release = true;
  while (scheduler.Jobs() > 0 && Clock::now() - start < 25s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(scheduler.Jobs(), 0u);
}

// A job comes at its time while the workers that took earlier jobs stall in
// them: the worker that was waiting for the clock took a job, and another idle
// one must be watching the clock by then.
TEST(CheckScheduler, AJobDueWhileOthersStallRunsOnTime) {
  using Clock = std::chrono::steady_clock;
  CheckScheduler scheduler(3);
  std::atomic<bool> release{false};
  const auto stall = [&](ResolveSession&) -> std::optional<milliseconds> {
    while (!release) std::this_thread::sleep_for(2ms);
    return std::nullopt;
  };
  const Clock::time_point start = Clock::now();
  std::atomic<long long> ranAfter{-1};  // ms from the start
  scheduler.Add(1, stall, 100ms);
  scheduler.Add(2, stall, 200ms);
  scheduler.Add(3, [&](ResolveSession&) -> std::optional<milliseconds> {
    ranAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    return std::nullopt;
  }, 300ms);
  while (ranAfter < 0 && Clock::now() - start < 5s) std::this_thread::sleep_for(2ms);
  release = true;
  EXPECT_GE(ranAfter, 300);
  EXPECT_LE(ranAfter, 800) << "the third job waited for a stalled worker";
}

// RunNow makes a job due at once, and runs a job again right after a turn it
// came during.
TEST(CheckScheduler, RunNowCutsTheWaitShort) {
  CheckScheduler scheduler(2);
  std::atomic<int> turns{0};
  std::atomic<bool> inTurn{false};
  std::atomic<bool> release{false};
  scheduler.Add(7, [&](ResolveSession&) -> std::optional<milliseconds> {
    ++turns;
    inTurn = true;
    while (turns == 2 && !release) std::this_thread::sleep_for(1ms);
    inTurn = false;
    return 1h;
  }, 1h);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(turns, 0);
  scheduler.RunNow(7);
  for (int i = 0; i < 1000 && turns < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(turns, 1);
  scheduler.RunNow(7);
  for (int i = 0; i < 1000 && !(turns == 2 && inTurn); ++i) std::this_thread::sleep_for(1ms);
  scheduler.RunNow(7);  // during the second turn: a third follows it at once
  release = true;
  for (int i = 0; i < 1000 && turns < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(turns, 3);
  scheduler.RunNow(8);  // no such job: nothing
  EXPECT_EQ(scheduler.Jobs(), 1u);
}

TEST(ReconnectBackoff, DoublesUpToAMinuteAndStartsAgainAfterAGoodConnection) {
  ReconnectBackoff backoff;
  std::vector<long long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.Next().count());
  EXPECT_EQ(waits, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));

  backoff.ConnectionLasted(59s);
  EXPECT_EQ(backoff.Next(), 60s) << "a connection shorter than a minute changes nothing";
  backoff.ConnectionLasted(60s);
  EXPECT_EQ(backoff.Next(), 1s);
  EXPECT_EQ(backoff.Next(), 2s);
}

TEST(TaskControl, AWaitEndsAtItsLimitOnAStopOrOnTheEndOfTheWatchedConnection) {
  TaskControl control;
  EXPECT_EQ(control.Wait(10ms, true), TaskControl::Wake::kTimeOut);

  const std::uint64_t first = control.BeginConnection();
  const std::uint64_t second = control.BeginConnection();
  control.ConnectionEnded(first, RecordingEnd::kConnectionFailed);
  EXPECT_EQ(control.ConnectionEnd(), std::nullopt) << "the end of an earlier connection is not the current one's";
  EXPECT_EQ(control.Wait(10ms, true), TaskControl::Wake::kTimeOut);

  // An end from another thread wakes a wait that watches the connection; the
  // first end counts.
  std::thread hook([&] {
    std::this_thread::sleep_for(50ms);
    control.ConnectionEnded(second, RecordingEnd::kStreamEnded);
    control.ConnectionEnded(second, RecordingEnd::kStopped);
  });
  EXPECT_EQ(control.Wait(60s, true), TaskControl::Wake::kConnectionEnded);
  hook.join();
  EXPECT_EQ(control.ConnectionEnd(), RecordingEnd::kStreamEnded);
  EXPECT_EQ(control.Wait(10ms, false), TaskControl::Wake::kTimeOut) << "a wait that does not watch it goes on";

  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    control.RequestStop();
  });
  EXPECT_EQ(control.Wait(60s, false), TaskControl::Wake::kStop);
  stopper.join();
  EXPECT_EQ(control.Wait(60s, true), TaskControl::Wake::kStop) << "a stop wins, and stays";
  EXPECT_TRUE(control.StopRequested());
}

// A live stop wakes every wait until the task takes it, once; it is no stop of
// the task, and a stop of the task wins over it.
TEST(TaskControl, ALiveStopWakesUntilTakenAndAStopWins) {
  TaskControl control;
  control.BeginConnection();
  std::thread asker([&] {
    std::this_thread::sleep_for(50ms);
    control.RequestLiveStop();
  });
  EXPECT_EQ(control.Wait(60s, true), TaskControl::Wake::kStopLive);
  asker.join();
  EXPECT_EQ(control.Wait(10ms, false), TaskControl::Wake::kStopLive) << "until it is taken";
  EXPECT_FALSE(control.StopRequested());
  EXPECT_TRUE(control.TakeLiveStop());
  EXPECT_FALSE(control.TakeLiveStop());
  EXPECT_EQ(control.Wait(10ms, false), TaskControl::Wake::kTimeOut);

  control.RequestLiveStop();
  control.RequestStop();
  EXPECT_EQ(control.Wait(60s, true), TaskControl::Wake::kStop);

  TaskRegister tasks;
  const TaskRegister::Entry task = tasks.Add();
  EXPECT_TRUE(tasks.StopLive(task.id));
  EXPECT_FALSE(task.control->StopRequested());
  EXPECT_TRUE(task.control->TakeLiveStop());
  EXPECT_FALSE(tasks.StopLive(12345));
}

TEST(TaskRegister, StopsOneTaskOrAllIncludingThoseAddedLater) {
  TaskRegister tasks;
  const TaskRegister::Entry a = tasks.Add();
  const TaskRegister::Entry b = tasks.Add();
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(tasks.Stop(a.id));
  EXPECT_TRUE(a.control->StopRequested());
  EXPECT_FALSE(b.control->StopRequested());
  EXPECT_FALSE(tasks.Stop(12345));

  EXPECT_FALSE(tasks.WaitUntilNoneRuns(10ms));
  std::thread ending([&] {
    std::this_thread::sleep_for(50ms);
    tasks.Remove(a.id);
    tasks.Remove(b.id);
  });
  EXPECT_TRUE(tasks.WaitUntilNoneRuns(60s));
  ending.join();
  EXPECT_FALSE(tasks.Stop(a.id)) << "a task that has ended is not stopped";

  const TaskRegister::Entry c = tasks.Add();
  tasks.StopAll();
  EXPECT_TRUE(c.control->StopRequested());
  EXPECT_TRUE(tasks.Add().control->StopRequested()) << "a task added during the end stops at once";
  tasks.Reset();
  EXPECT_FALSE(tasks.Add().control->StopRequested());
}

}  // namespace
}  // namespace liverec
