#pragma once
// Test doubles of the interfaces the HTTP service reads and calls: a Store kept
// in memory and a ServiceControl that changes it and remembers what it was asked.
// They stand in for the room store and the recording side of `serve` in the HTTP
// tests and in the web page's test server.
//
// Threads: every call may come from any thread; mutex_ guards each object's state.

#include <algorithm>
#include <mutex>
#include <vector>

#include "service/service_control.h"
#include "store/store.h"

namespace liverec::test {

class MemoryStore : public Store {
 public:
  StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Room& room : rooms_) {
      if (room.link == link) return Ok(AddedRoom{room.id, true});
    }
    Room room;
    room.id = nextRoom_++;
    room.link = std::string(link);
    room.options = options;
    room.addedMs = 1733990000000 + room.id;
    rooms_.push_back(room);
    return Ok(AddedRoom{room.id, false});
  }
  StoreResult<std::vector<Room>> Rooms() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Ok(rooms_);
  }
  StoreResult<std::optional<Room>> FindRoom(StoreId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Room* room = RoomLocked(id);
    return Ok(room != nullptr ? std::optional<Room>(*room) : std::nullopt);
  }
  StoreResult<std::optional<Room>> FindRoomByLink(std::string_view link) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Room& room : rooms_) {
      if (room.link == link) return Ok(std::optional<Room>(room));
    }
    return Ok(std::optional<Room>());
  }
  StoreResult<bool> RemoveRoom(StoreId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto removed = std::erase_if(rooms_, [id](const Room& room) { return room.id == id; });
    return Ok(removed > 0);
  }
  StoreResult<bool> SetMonitored(StoreId id, bool monitored) override {
    return Change(id, [monitored](Room& room) { room.monitored = monitored; });
  }
  StoreResult<bool> SetRoomState(StoreId id, RoomState state) override {
    return Change(id, [state](Room& room) { room.state = state; });
  }
  StoreResult<bool> NoteRoomFacts(StoreId id, std::string_view title, std::string_view roomId) override {
    return Change(id, [&](Room& room) {
      if (!title.empty()) room.title = std::string(title);
      if (!roomId.empty()) room.roomId = std::string(roomId);
    });
  }
  StoreResult<bool> NoteLive(StoreId id, std::int64_t startedMs) override {
    return Change(id, [startedMs](Room& room) { room.lastLiveMs = startedMs; });
  }
  // The node that the next recording added names, as a node's store writes it.
  // Set by the test's own thread, the only one that adds recordings here.
  std::string recordingNode;
  StoreResult<StoreId> AddRecording(StoreId room, std::string_view file, std::int64_t startedMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordingEntry entry;
    entry.id = nextRecording_++;
    entry.room = room;
    entry.file = std::string(file);
    entry.startedMs = startedMs;
    entry.node = recordingNode;
    recordingNode.clear();
    recordings_.push_back(entry);
    return Ok(entry.id);
  }
  StoreResult<bool> UpdateRecording(StoreId id, std::int64_t bytes, double seconds) override {
    return ChangeRecording(id, [&](RecordingEntry& entry) {
      entry.bytes = bytes;
      entry.seconds = seconds;
    });
  }
  StoreResult<bool> EndRecording(StoreId id, std::int64_t endedMs, std::int64_t bytes, double seconds,
                                 std::string_view reason) override {
    return ChangeRecording(id, [&](RecordingEntry& entry) {
      entry.endedMs = endedMs;
      entry.bytes = bytes;
      entry.seconds = seconds;
      entry.reason = std::string(reason);
    });
  }
  StoreResult<bool> SetRecordingMp4(StoreId id, std::string_view mp4) override {
    return ChangeRecording(id, [&](RecordingEntry& entry) { entry.mp4 = std::string(mp4); });
  }
  StoreResult<std::vector<RecordingEntry>> Recordings(std::optional<StoreId> room) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordingEntry> out;
    for (auto it = recordings_.rbegin(); it != recordings_.rend(); ++it) {
      if (!room || it->room == *room) out.push_back(*it);
    }
    return Ok(out);
  }
  StoreResult<std::optional<RecordingEntry>> FindRecording(StoreId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RecordingEntry& entry : recordings_) {
      if (entry.id == id) return Ok(std::optional<RecordingEntry>(entry));
    }
    return Ok(std::optional<RecordingEntry>());
  }
  // Cannot tell: its readers read the rooms every time.
  std::optional<RoomsRevision> Revision() override { return std::nullopt; }

 private:
  template <typename T>
  static StoreResult<T> Ok(T value) {
    StoreResult<T> result;
    result.value = std::move(value);
    return result;
  }
  Room* RoomLocked(StoreId id) {
    for (Room& room : rooms_) {
      if (room.id == id) return &room;
    }
    return nullptr;
  }
  template <typename Edit>
  StoreResult<bool> Change(StoreId id, Edit edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Room* room = RoomLocked(id);
    if (room != nullptr) edit(*room);
    return Ok(room != nullptr);
  }
  template <typename Edit>
  StoreResult<bool> ChangeRecording(StoreId id, Edit edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (RecordingEntry& entry : recordings_) {
      if (entry.id == id) {
        edit(entry);
        return Ok(true);
      }
    }
    return Ok(false);
  }

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Room> rooms_;
  std::vector<RecordingEntry> recordings_;
  StoreId nextRoom_ = 1;
  StoreId nextRecording_ = 1;
};

// Adds and removes rooms in its store, notes the rooms it was asked to stop and
// answers Metrics with what a test set.
class FakeControl : public ServiceControl {
 public:
  explicit FakeControl(Store& store) : store_(store) {}

  StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) override {
    return store_.AddRoom(link, options);
  }
  StoreResult<bool> RemoveRoom(StoreId id) override { return store_.RemoveRoom(id); }
  StoreResult<bool> StopRoom(StoreId id) override {
    StoreResult<bool> known = store_.SetRoomState(id, RoomState::kWaiting);
    if (known.ok() && *known.value) {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_.push_back(id);
    }
    return known;
  }
  ServiceMetrics Metrics() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return metrics_;
  }

  void SetMetrics(const ServiceMetrics& metrics) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_ = metrics;
  }
  std::vector<StoreId> Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

 private:
  Store& store_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<StoreId> stopped_;
  ServiceMetrics metrics_;
};

}  // namespace liverec::test
