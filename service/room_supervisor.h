#pragma once
// The recording side of `liverec serve`: one monitoring task (WaitMode::kMonitor)
// for each monitored room of the store, recording each of its lives with the
// room's own options over the run's settings, each reporting through a
// ServiceView of its own into the store and out as events.
//
// The store is read again every poll interval (the run's --poll) and at once
// after the supervisor's own AddRoom and RemoveRoom: a room added or removed by
// another program (`liverec rooms`, the window) is picked up within one poll
// interval; a room removed or no longer monitored has its task stopped (its file
// ends with every byte, "stopped"); a room whose task ended by itself (a full
// disk, say) gets a new task at the next reading.
//
// Threads: Start and Stop on the service's main thread; the ServiceControl calls
// from any thread (the HTTP server's); the store's reading runs on a thread of
// its own. Every field below the immutable ones is guarded by mutex_, which is
// held while the store is read and tasks are started or stopped (each quick),
// never while a recording is waited for. Views live until the supervisor is
// destroyed: a stopped task or a remux may still report to its view.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/service_control.h"
#include "service/service_view.h"
#include "service/service_writer.h"
#include "shell/task_options.h"
#include "store/store.h"

namespace liverec {

// The options a room's task records with: the room's own where it has them,
// the run's (`run`) otherwise; always monitoring.
TaskOptions RoomTaskOptions(const TaskOptions& run, const RoomOptions& room);

class RoomSupervisor : public ServiceControl {
 public:
  using Publish = ServiceView::Publish;

  // `store` must outlive the supervisor; `publish` receives every event object
  // (on the supervisor's writer thread) and must only queue it.
  RoomSupervisor(Store& store, const TaskOptions& run, Publish publish);
  // Stop(), then the store writes still queued. The views go with it: destroy it
  // only once no task runs (WaitForTaskThreads) and no remux will report any
  // more (StopRemuxes or WaitForRemuxes, shell/remuxing.h).
  ~RoomSupervisor() override;
  RoomSupervisor(const RoomSupervisor&) = delete;
  RoomSupervisor& operator=(const RoomSupervisor&) = delete;

  // Reads the store, starts a task for each monitored room and the store's
  // reading every poll interval. False, with the store's reason, when the first
  // reading fails. The engine (CreatePools) must exist.
  bool Start(std::string* error);
  // Ends the reading, stops every room's task and waits up to `limit` for them to
  // end and for what they reported to be written; what a task left open is then
  // ended as stopped. Called again, it only waits for what was reported since
  // (a remux cancelled at the end, say) to be written.
  void Stop(std::chrono::milliseconds limit);

  StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) override;
  StoreResult<bool> RemoveRoom(StoreId id) override;
  StoreResult<bool> StopRoom(StoreId id) override;
  ServiceMetrics Metrics() override;

 private:
  // A monitored room and its task.
  struct Watched {
    std::string link;
    RoomOptions options;
    ServiceView* view = nullptr;  // owned by views_
    int taskId = 0;               // 0: no task runs
  };

  void PollStore();
  // Brings the tasks in line with the store's rooms. mutex_ held.
  bool ReconcileLocked(std::string* error);
  void StartTaskLocked(const Room& room, Watched& watched);
  void StopTaskLocked(StoreId id, Watched& watched);

  // Immutable.
  Store& store_;
  const TaskOptions run_;
  const Publish publish_;

  ServiceCounters counters_;  // guards itself

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::map<StoreId, Watched> watched_;
  std::vector<std::unique_ptr<ServiceView>> views_;  // every view made, until the end
  bool started_ = false;
  bool stopping_ = false;
  std::thread poller_;  // started by Start, joined by Stop

  // Last: destroyed first, so that every queued write has run before the views go.
  ServiceWriter writer_;
};

}  // namespace liverec
