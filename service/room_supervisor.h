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
// As a node of a cluster (service/node_membership.h) it records only the rooms
// whose lease the node holds (HoldRooms); alone, every monitored room.
//
// Threads: Start and Stop on the service's main thread; the ServiceControl calls
// from any thread (the HTTP server's); HoldRooms and StopRoomLive from the node's
// lease thread; the store's reading runs on a thread of its own. A reading of
// the store runs under readMutex_ (one at a time, applied in order), never under
// mutex_, so that a store that hangs never holds back a stop (a lost lease must
// end its recordings in time). Every field below the immutable ones is guarded
// by mutex_, held while tasks are started or stopped (each quick), never while
// a recording is waited for or the store is read. Lock order: readMutex_, then
// mutex_. Views live until the supervisor is
// destroyed: a stopped task or a remux may still report to its view.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // (on the supervisor's writer thread) and must only queue it. `nodeFolder`,
  // when given, is a subfolder of every room's folder that the files go into
  // (a node's own, on a store that several machines share).
  RoomSupervisor(Store& store, const TaskOptions& run, Publish publish, std::string nodeFolder = {});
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

  // From now on records only the monitored rooms among `rooms`; the tasks of the
  // others stop at once (reported as "lease lost" when `leaseLost`), and rooms
  // new to the set are started at a reading of the store made at once.
  void HoldRooms(std::set<StoreId> rooms, bool leaseLost);
  // Ends the room's current live, as StopRoom does, when this supervisor records
  // it; a stop asked through another node.
  void StopRoomLive(StoreId id);
  // The rooms whose task writes a file now.
  std::set<StoreId> RecordingRooms();
  // The rooms that are live but wait for a free recording slot.
  std::set<StoreId> WaitingForSlotRooms();
  // Whether no task of these rooms runs any more (each was stopped and ended).
  bool TasksEnded(const std::set<StoreId>& rooms);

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
  // The watched rooms whose view passes `test`.
  std::set<StoreId> RoomsWhose(const std::function<bool(ServiceView&)>& test);
  // Reads the store and brings the tasks in line with its rooms.
  bool Reconcile(std::string* error);
  void ApplyLocked(const std::vector<Room>& rooms);
  void StartTaskLocked(const Room& room, Watched& watched);
  void StopTaskLocked(StoreId id, Watched& watched);

  // Immutable.
  Store& store_;
  const TaskOptions run_;
  const Publish publish_;
  const std::string nodeFolder_;

  ServiceCounters counters_;  // guards itself

  std::mutex readMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::optional<std::set<StoreId>> held_;  // nullopt: every monitored room (no cluster)
  bool readNow_ = false;                   // the poller reads the store at once
  std::map<StoreId, Watched> watched_;
  std::vector<std::unique_ptr<ServiceView>> views_;  // every view made, until the end
  bool started_ = false;
  bool stopping_ = false;
  std::thread poller_;  // started by Start, joined by Stop

  // Last: destroyed first, so that every queued write has run before the views go.
  ServiceWriter writer_;
};

}  // namespace liverec
