/*
 * Keeps one monitoring task per monitored room of the store running, each reporting through its
 * own ServiceView. Start makes a first reading, then a poller thread reads again every poll
 * interval or when woken. Each reading (Reconcile, under readMutex_) loads the rooms and applies
 * them under mutex_, stopping tasks of rooms that left and starting tasks whose view has ended.
 * HoldRooms narrows the set to the rooms a cluster lease covers. AddRoom, RemoveRoom and StopRoom
 * write the store and act on the tasks at once. Stop ends the poller, stops every task, waits for
 * them and closes the views.
 */
#include "service/room_supervisor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/name_template.h"
#include "shell/recording.h"
#include "store/cluster_store.h"

namespace liverec {
namespace {

constexpr auto kEndCheckInterval = std::chrono::milliseconds(20);

// Rounds up to whole milliseconds and keeps the result in [1, 2e9] so it fits an int: 0.0004 s
// gives 1, 2.5 s gives 2500, and a huge value gives 2e9.
int MillisecondsOf(double seconds) {
  return static_cast<int>(std::clamp(std::ceil(seconds * 1000), 1.0, 2e9));
}

}  // namespace

TaskOptions RoomTaskOptions(const TaskOptions& run, const RoomOptions& room) {
  TaskOptions options = run;
  // Room tasks always monitor, whatever wait mode the run was given.
  options.wait = WaitMode::kMonitor;
  if (!room.outputDirectory.empty()) options.directory = room.outputDirectory;
  std::string reason;
  if (!room.nameTemplate.empty()) {
    // Another program may have written the store: a template is used only once checked.
    if (CheckNameTemplate(room.nameTemplate, &reason)) {
      options.nameTemplate = room.nameTemplate;
    } else {
      Log(LogLevel::kWarning, "service",
          "the room's name template \"" + room.nameTemplate + "\" " + reason + "; the run's is used");
    }
  }
  // Seconds become media milliseconds: 1.5 s gives 1500. A value of 0 or less keeps the run's
  // split.
  if (room.splitSeconds > 0) options.split.media_ms = static_cast<std::int64_t>(room.splitSeconds * 1000);
  if (room.splitMegabytes > 0) {
    // Binary megabytes: 1.5 gives 1572864 bytes.
    options.split.size_bytes = static_cast<std::int64_t>(room.splitMegabytes * 1024 * 1024);
  }
  if (room.remuxMp4) options.remux.toMp4 = *room.remuxMp4;
  if (room.stallTimeoutSeconds > 0) options.stallLimitMs = MillisecondsOf(room.stallTimeoutSeconds);
  return options;
}

RoomSupervisor::RoomSupervisor(Store& store, const TaskOptions& run, Publish publish, std::string nodeFolder)
    : store_(store), run_(run), publish_(std::move(publish)), nodeFolder_(std::move(nodeFolder)) {}

// A second Stop after an earlier one only waits for queued store writes.
RoomSupervisor::~RoomSupervisor() { Stop(std::chrono::seconds(10)); }

bool RoomSupervisor::Start(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    // The lock is released before Reconcile, which takes readMutex_ and then mutex_ itself.
    // Holding mutex_ here would break that lock order.
    if (started_) return true;
  }
  if (!Reconcile(error)) return false;
  std::lock_guard lock(mutex_);
  started_ = true;
  // The poller starts only after a first reading succeeded, so a failing store leaves no thread
  // behind.
  poller_ = std::thread([this] { PollStore(); });
  return true;
}

void RoomSupervisor::PollStore() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Wakes on Stop, on a HoldRooms that added rooms, or when run_.poll has passed. The predicate
    // guards against spurious wakeups.
    wake_.wait_for(lock, run_.poll, [&] { return stopping_ || readNow_; });
    if (stopping_) return;
    readNow_ = false;
    // mutex_ is released while the store is read, so a hanging store never blocks Stop, HoldRooms
    // or the ServiceControl calls.
    lock.unlock();
    std::string error;
    if (!Reconcile(&error)) Log(LogLevel::kWarning, "service", "cannot read the rooms: " + error);
    lock.lock();
  }
}

bool RoomSupervisor::Reconcile(std::string* error) {
  // Only one reading runs at a time. The store is read without mutex_, and only the result is
  // applied under it.
  const std::lock_guard reading(readMutex_);
  const StoreResult<std::vector<Room>> rooms = store_.Rooms();
  if (!rooms.ok()) {
    *error = rooms.error;
    return false;
  }
  const std::lock_guard lock(mutex_);
  ApplyLocked(*rooms.value);
  return true;
}

void RoomSupervisor::ApplyLocked(const std::vector<Room>& rooms) {
  // The store answers: the file ends it could not take before are written now.
  for (const auto& view : views_) view->WriteUnwrittenEnds();
  if (stopping_) return;
  std::map<StoreId, const Room*> monitored;
  for (const Room& room : rooms) {
    // held_ empty means no cluster: every monitored room counts. Otherwise only rooms in the held
    // set count.
    if (room.monitored && (!held_ || held_->contains(room.id))) monitored.emplace(room.id, &room);
  }
  for (auto it = watched_.begin(); it != watched_.end();) {
    const auto room = monitored.find(it->first);
    // A watched room stays only while it is still monitored with the same link. Changed options
    // alone do not restart its task.
    if (room != monitored.end() && room->second->link == it->second.link) {
      ++it;
      continue;
    }
    StopTaskLocked(it->first, it->second);
    // A room whose link changed is erased here and re-created below with a fresh Watched, so it
    // gets a new view. The old view stays in views_.
    it = watched_.erase(it);
  }
  for (const auto& [id, room] : monitored) {
    Watched& watched = watched_[id];
    if (watched.view == nullptr) {
      watched.link = room->link;
      watched.options = room->options;
      // The view is owned by views_ and outlives this entry. Watched only points to it.
      views_.push_back(std::make_unique<ServiceView>(id, room->link, store_, writer_, counters_, publish_));
      watched.view = views_.back().get();
    }
    // A task that ended by itself (a full disk, say) is started again: the room
    // is still to be recorded.
    if (watched.view->Ended()) StartTaskLocked(*room, watched);
  }
}

void RoomSupervisor::HoldRooms(std::set<StoreId> rooms, bool leaseLost) {
  std::lock_guard lock(mutex_);
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (rooms.contains(it->first)) {
      ++it;
      continue;
    }
    // Marked before the stop, so the view reports a stopped end as kLeaseLost.
    if (leaseLost) it->second.view->MarkLeaseLost();
    StopTaskLocked(it->first, it->second);
    it = watched_.erase(it);
  }
  // Computed over watched_ after the others were erased, so it is true when any held room has no
  // task yet.
  const bool added = std::ranges::any_of(rooms, [&](StoreId id) { return !watched_.contains(id); });
  held_ = std::move(rooms);
  if (added) {
    readNow_ = true;
    wake_.notify_all();
  }
}

void RoomSupervisor::StopRoomLive(StoreId id) {
  std::lock_guard lock(mutex_);
  const auto watched = watched_.find(id);
  // Ends only the current live; the task keeps monitoring.
  if (watched != watched_.end() && watched->second.taskId != 0) StopTaskLive(watched->second.taskId);
}

// Each test runs under mutex_ and then takes the view's own lock, in that order.
std::set<StoreId> RoomSupervisor::RoomsWhose(const std::function<bool(ServiceView&)>& test) {
  std::lock_guard lock(mutex_);
  std::set<StoreId> rooms;
  for (const auto& [id, watched] : watched_) {
    if (test(*watched.view)) rooms.insert(id);
  }
  return rooms;
}

std::set<StoreId> RoomSupervisor::RecordingRooms() {
  return RoomsWhose([](ServiceView& view) { return view.GrowingBytes().has_value(); });
}

std::set<StoreId> RoomSupervisor::WaitingForSlotRooms() {
  return RoomsWhose([](ServiceView& view) { return view.WaitingForSlot(); });
}

void RoomSupervisor::StartTaskLocked(const Room& room, Watched& watched) {
  TaskOptions options = RoomTaskOptions(run_, room.options);
  if (!nodeFolder_.empty()) {
    // With directory "rec" and nodeFolder_ "n1" the files go to "rec/n1". With no directory they
    // go to "n1".
    options.directory = options.directory.empty() ? nodeFolder_ : options.directory + "/" + nodeFolder_;
  }
  if (!options.directory.empty() && !CreateDirectories(options.directory)) {
    Log(LogLevel::kWarning, "service", "cannot create the folder " + options.directory + " for " + room.link);
  }
  // Marks the view running before the task exists, so a reading that follows does not start a
  // second task.
  watched.view->SetTaskRunning(true);
  // The task checks the room at once: no reason it is not live is known yet.
  StartWaitingTask(Utf8ToAnsi(room.link), {}, *watched.view, options, {room.roomId, room.title}, &watched.taskId);
  // A taskId of 0 means the task did not start. The view is set back to ended, so the next reading
  // tries again.
  if (watched.taskId == 0) {
    watched.view->SetTaskRunning(false);
    Log(LogLevel::kWarning, "service", "cannot start a thread to record " + room.link);
    return;
  }
  Log(LogLevel::kInfo, "service", "monitoring room " + std::to_string(room.id) + " " + room.link);
}

void RoomSupervisor::StopTaskLocked(StoreId id, Watched& watched) {
  // Zeroing taskId makes a second call for the same room do nothing.
  if (watched.taskId == 0) return;
  StopRecordingTask(watched.taskId);
  watched.taskId = 0;
  Log(LogLevel::kInfo, "service", "no longer monitoring room " + std::to_string(id));
}

bool RoomSupervisor::TasksEnded(const std::set<StoreId>& rooms) {
  std::lock_guard lock(mutex_);
  // Goes over every view made, including those of rooms already erased from watched_ by HoldRooms
  // or RemoveRoom. A room with several views needs all of them ended.
  return std::ranges::none_of(views_, [&](const auto& view) { return rooms.contains(view->room()) && !view->Ended(); });
}

void RoomSupervisor::Stop(std::chrono::milliseconds limit) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !stopping_;
    stopping_ = true;
    // Only the first call stops tasks and closes views; later calls only wait for the writer.
    wake_.notify_all();
  }
  // After the join, no reading is applied any more: ApplyLocked also returns early once stopping_
  // is set.
  if (poller_.joinable()) poller_.join();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (first) {
    std::vector<ServiceView*> views;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, watched] : watched_) StopTaskLocked(id, watched);
      for (const auto& view : views_) views.push_back(view.get());
    }
    const auto allEnded = [&] { return std::ranges::all_of(views, [](ServiceView* view) { return view->Ended(); }); };
    while (!allEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kEndCheckInterval);
    // Files still open after the deadline are ended as "stopped".
    for (ServiceView* view : views) view->Close();
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Waits for whatever of the limit is left, but at least one second. For example, a 10 s limit
  // with tasks ending after 3 s leaves about 7 s.
  if (!writer_.WaitUntilIdle(std::max(left, std::chrono::milliseconds(1000)))) {
    Log(LogLevel::kWarning, "service", "the store is slow: its last writes are still being made");
  }
}

StoreResult<AddedRoom> RoomSupervisor::AddRoom(std::string_view link, const RoomOptions& options) {
  StoreResult<AddedRoom> added = store_.AddRoom(link, options);
  if (!added.ok()) return added;
  // An existing room of the link may be unmonitored, so it is set monitored again.
  if (added.value->existed) {
    const StoreResult<bool> monitored = store_.SetMonitored(added.value->id, true);
    if (!monitored.ok()) return {std::nullopt, monitored.error};
  }
  std::string error;
  // Read at once so the task starts now instead of at the next poll. A failed reading is only
  // logged, and the room is still reported as added.
  if (!Reconcile(&error)) Log(LogLevel::kWarning, "service", "cannot read the rooms: " + error);
  return added;
}

StoreResult<bool> RoomSupervisor::RemoveRoom(StoreId id) {
  {
    std::lock_guard lock(mutex_);
    const auto watched = watched_.find(id);
    if (watched != watched_.end()) {
      // The local task is stopped before the row goes, so its reports still find the room until it
      // ends.
      StopTaskLocked(id, watched->second);
      watched_.erase(watched);
    }
  }
  // The node that holds the room, when another, stops it once the room is gone.
  StoreResult<bool> removed = store_.RemoveRoom(id);
  std::string error;
  if (removed.ok() && !Reconcile(&error)) Log(LogLevel::kWarning, "service", "cannot read the rooms: " + error);
  return removed;
}

StoreResult<bool> RoomSupervisor::StopRoom(StoreId id) {
  bool clustered = false;
  {
    std::lock_guard lock(mutex_);
    const auto watched = watched_.find(id);
    if (watched != watched_.end() && watched->second.taskId != 0) {
      StopTaskLive(watched->second.taskId);
      // Recorded here: this live ends, and the room stays monitored.
      return {true, {}};
    }
    clustered = held_.has_value();
  }
  // Another node may record it: the stop is asked through the room's row, which
  // its holder watches.
  if (ClusterStore* cluster = store_.Cluster(); clustered && cluster != nullptr) return cluster->RequestStop(id);
  // A room that is not monitored records nothing: there is nothing to stop.
  const StoreResult<std::optional<Room>> room = store_.FindRoom(id);
  if (!room.ok()) return {std::nullopt, room.error};
  // Not recorded anywhere: true only when the room exists.
  return {room.value->has_value(), {}};
}

ServiceMetrics RoomSupervisor::Metrics() {
  ServiceMetrics metrics;
  std::int64_t growing = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& view : views_) {
      // Only views with a growing file count as running. Their current sizes are added to the
      // bytes of ended files by Fill.
      if (const std::optional<std::int64_t> bytes = view->GrowingBytes()) {
        ++metrics.recordingsRunning;
        growing += *bytes;
      }
    }
  }
  counters_.Fill(metrics, growing);
  // Read outside mutex_. A failed read leaves roomsByState empty.
  const StoreResult<std::vector<Room>> rooms = store_.Rooms();
  if (rooms.ok()) {
    for (const Room& room : *rooms.value) ++metrics.roomsByState[room.state];
  }
  return metrics;
}

}  // namespace liverec
