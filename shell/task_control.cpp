/*
 * Keeps a recording task's stop requests, its connection's end and its finished parts behind one
 * mutex, and the register of running tasks behind another. Every change wakes the condition
 * variable and the optional scheduler waker, and Wait and WaitForConnectionEnd read the same
 * fields. The numbers from BeginConnection let hooks of an earlier connection be ignored. The
 * register numbers tasks from 1 and signals each removal for WaitUntilNoneRuns.
 */
#include "shell/task_control.h"

#include <utility>

namespace liverec {

// Notifications happen under the mutex: a waiter that sees the change may go on to
// end the process, which must not find a notification still in progress. The
// waker runs under it too, so that one emptied by SetWaker is never called after:
// it only makes a scheduler job due, whose lock is never held while a control's is
// taken.

void TaskControl::SetWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void TaskControl::WakeLocked() {
  wake_.notify_all();
  if (waker_) waker_();
}

void TaskControl::RequestStop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  WakeLocked();
}

bool TaskControl::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void TaskControl::RequestLiveStop() {
  std::lock_guard lock(mutex_);
  liveStop_ = true;
  WakeLocked();
}

bool TaskControl::TakeLiveStop() {
  std::lock_guard lock(mutex_);
  // Reads and clears in one locked step, so a live stop asked in between cannot be lost or taken
  // twice.
  return std::exchange(liveStop_, false);
}

std::uint64_t TaskControl::BeginConnection() {
  std::lock_guard lock(mutex_);
  // Clearing the end and the parts before numbering the new connection means the old connection's
  // late hooks, which still carry the old number, fail the check in ConnectionEnded and
  // PartFinished.
  end_.reset();
  parts_.clear();
  return ++connection_;
}

void TaskControl::ConnectionEnded(std::uint64_t connection, RecordingEnd end) {
  std::lock_guard lock(mutex_);
  // Only the first end of the current connection counts: for example, after BeginConnection
  // returned 4, a call with 3 or a second call with 4 returns without waking.
  if (connection != connection_ || end_) return;
  end_ = end;
  WakeLocked();
}

std::optional<RecordingEnd> TaskControl::ConnectionEnd() const {
  std::lock_guard lock(mutex_);
  return end_;
}

void TaskControl::PartFinished(std::uint64_t connection, FinishedPart part) {
  std::lock_guard lock(mutex_);
  // A part that arrives after its connection has ended is dropped, which keeps every kept part
  // ahead of the end.
  if (connection != connection_ || end_) return;
  parts_.push_back(std::move(part));
  WakeLocked();
}

std::vector<FinishedPart> TaskControl::TakeParts() {
  std::lock_guard lock(mutex_);
  return std::exchange(parts_, {});
}

TaskControl::Wake TaskControl::Wait(std::chrono::milliseconds limit, bool watchConnection) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; timed out or not, the order of the checks below
  // decides the result.
  wake_.wait_for(lock, limit,
                 [&] { return stop_ || liveStop_ || (watchConnection && (end_ || !parts_.empty())); });
  if (stop_) return Wake::kStop;
  if (liveStop_) return Wake::kStopLive;
  if (watchConnection && !parts_.empty()) return Wake::kPartFinished;
  if (watchConnection && end_) return Wake::kConnectionEnded;
  return Wake::kTimeOut;
}

bool TaskControl::WaitForConnectionEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, limit, [&] { return end_.has_value(); });
}

TaskRegister::Entry TaskRegister::Add() {
  std::lock_guard lock(mutex_);
  Entry entry{nextId_++, std::make_shared<TaskControl>()};
  if (stopping_) entry.control->RequestStop();
  tasks_.emplace(entry.id, entry.control);
  return entry;
}

void TaskRegister::Remove(int id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(id);
  // Notified under the lock on every removal, even of an unknown id; the waiter's predicate
  // re-checks whether the map is empty.
  removed_.notify_all();
}

bool TaskRegister::Stop(int id) {
  std::lock_guard lock(mutex_);
  const auto task = tasks_.find(id);
  if (task == tasks_.end()) return false;
  task->second->RequestStop();
  return true;
}

bool TaskRegister::StopLive(int id) {
  std::lock_guard lock(mutex_);
  const auto task = tasks_.find(id);
  if (task == tasks_.end()) return false;
  task->second->RequestLiveStop();
  return true;
}

void TaskRegister::StopAll() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const auto& [id, control] : tasks_) control->RequestStop();
}

void TaskRegister::Reset() {
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

bool TaskRegister::WaitUntilNoneRuns(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return removed_.wait_for(lock, limit, [&] { return tasks_.empty(); });
}

}  // namespace liverec
