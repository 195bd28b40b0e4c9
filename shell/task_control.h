#pragma once
// How a recording task is stopped and woken, and the register of running tasks
// through which one task (the window's 停止录制) or all of them (the program's end)
// are stopped.
//
// A task waits only through its TaskControl: for the next size update, a
// reconnect's back-off or the next check of a waiting room. A stop, or the end of
// the connection it watches or a part of it that is complete, cuts such a wait
// short at once. A task whose waits are turns of a job on the check scheduler
// (it holds no thread then) is woken through its waker instead.
//
// Threads: every member may be called from any thread. A TaskControl is shared by
// its task, the end hooks of its connections and the register; its fields are
// guarded by its mutex_. The register's fields are guarded by its own mutex_; it
// calls a control's RequestStop holding it, and a control never calls the register.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/capture_error.h"
#include "capture/flv_split_writer.h"

namespace liverec {

class TaskControl {
 public:
  // What ended a Wait.
  enum class Wake { kTimeOut, kStop, kStopLive, kConnectionEnded, kPartFinished };

  // What wakes a task that waits as a job rather than on Wait: called, under this
  // control's lock, on every stop, live stop, connection end and part. Empty
  // (the default) for none; the task empties it before it ends, so that nothing
  // reaches its scheduler afterwards.
  void SetWaker(std::function<void()> waker);

  // Asks the task to stop and wakes its wait. Idempotent.
  void RequestStop();
  bool StopRequested() const;

  // Asks the task to end its current live's recording but go on (StopTaskLive,
  // shell/recording.h) and wakes its wait; it stays asked until TakeLiveStop.
  void RequestLiveStop();
  // Whether a live stop was asked since the last call; clears it.
  bool TakeLiveStop();

  // The task starts watching a new connection; returns its number, which the
  // connection's end hook hands to ConnectionEnded.
  std::uint64_t BeginConnection();
  // The end hook of connection `connection`: notes how it ended and wakes the task.
  // The end of an earlier connection changes nothing.
  void ConnectionEnded(std::uint64_t connection, RecordingEnd end);
  // How the connection last begun has ended; nullopt while it runs.
  std::optional<RecordingEnd> ConnectionEnd() const;
  // The part hook of connection `connection` (a split recording): keeps the part
  // for the task and wakes it. Parts of an earlier connection are dropped.
  void PartFinished(std::uint64_t connection, FinishedPart part);
  // The parts kept since the last call, in order.
  std::vector<FinishedPart> TakeParts();

  // Waits up to `limit`, or until a stop or (with `watchConnection`) the end of the
  // connection last begun or a part of it that is complete; one that came before
  // the call returns at once. A stop wins, then a part (every part comes before
  // the end), then the end.
  Wake Wait(std::chrono::milliseconds limit, bool watchConnection);
  // Waits up to `limit` for the end of the connection last begun, stop or not;
  // true when it has ended. For a task that has stopped its connection and waits
  // for the file to be closed.
  bool WaitForConnectionEnd(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Notifies the waiter and calls the waker; with mutex_ held.
  void WakeLocked();

  // Guarded by mutex_.
  std::function<void()> waker_;
  bool stop_ = false;
  bool liveStop_ = false;
  std::uint64_t connection_ = 0;
  std::optional<RecordingEnd> end_;
  std::vector<FinishedPart> parts_;
};

class TaskRegister {
 public:
  // A new task: its number and control. After StopAll (until Reset) the control is
  // stopped from the start, so that a task started during the program's end
  // returns at once.
  struct Entry {
    int id = 0;
    std::shared_ptr<TaskControl> control;
  };
  Entry Add();
  // The task has ended: it no longer counts as running.
  void Remove(int id);

  // Asks the task `id` to stop; false when no such task runs.
  bool Stop(int id);
  // Asks the task `id` to end its current live's recording; false when no such task runs.
  bool StopLive(int id);
  // Asks every running task, and every one added later, to stop.
  void StopAll();
  // Forgets StopAll, for a new run of the engine (no task runs then).
  void Reset();

  // Waits up to `limit` until no task runs; true when none does.
  bool WaitUntilNoneRuns(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable removed_;
  // Guarded by mutex_.
  std::map<int, std::shared_ptr<TaskControl>> tasks_;
  int nextId_ = 1;
  bool stopping_ = false;
};

}  // namespace liverec
