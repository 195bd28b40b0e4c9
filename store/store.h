#pragma once
// The room store: the standing list of rooms to record and the history of every
// file recorded, in one database. SQLite by default; the same interface, schema
// and statements serve PostgreSQL for several machines. No SQL lives outside
// store/.
//
// Texts are UTF-8. Times are Unix milliseconds (UTC). A call that fails returns a
// StoreResult whose `error` says why, in English, for the user; the store never
// throws and never aborts on a damaged file or a lost connection.
//
// Threads: a Store may be called from any thread; each backend serialises its
// own calls (its connection is guarded by a mutex of its own).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

using StoreId = std::int64_t;

// What a room's recordings are made with. A field left at its empty value takes
// the setting of the program that records the room (its command line and config).
struct RoomOptions {
  std::string nameTemplate;          // "" : the run's template
  std::string outputDirectory;       // "" : the run's folder
  double splitSeconds = 0;           // 0 : the run's setting
  double splitMegabytes = 0;         // 0 : the run's setting
  std::optional<bool> remuxMp4;      // nullopt : the run's setting
  double stallTimeoutSeconds = 0;    // 0 : the run's setting
};

// What the program that records a room is doing with it.
// kWaitingForSlot: live, but every recording slot is taken.
enum class RoomState { kWaiting, kRecording, kReconnecting, kStopped, kFailed, kWaitingForSlot };

// "waiting", "recording", "reconnecting", "stopped", "failed".
std::string_view RoomStateName(RoomState state);
std::optional<RoomState> RoomStateFromName(std::string_view name);

// Why `link` cannot be a room's share link (empty, or holding spaces or control
// characters); "" when it can. AddRoom refuses such a link with this reason.
std::string RoomLinkProblem(std::string_view link);

struct Room {
  StoreId id = 0;
  std::string link;                       // the share link, as added; unique
  RoomOptions options;
  bool monitored = true;                  // recorded at each live by `serve`
  std::int64_t addedMs = 0;
  std::string title;                      // last known; "" when none is known
  std::string roomId;                     // the platform's room id; "" when unknown
  std::optional<std::int64_t> lastLiveMs; // when a live of it last began recording
  RoomState state = RoomState::kWaiting;  // as the recorder last wrote it
  std::string node;                       // the node whose lease on it holds now; "" : none
};

struct RecordingEntry {
  StoreId id = 0;
  StoreId room = 0;
  std::string file;                     // absolute path of the file on disk
  std::int64_t startedMs = 0;
  std::optional<std::int64_t> endedMs;  // nullopt while it is written
  std::int64_t bytes = 0;
  double seconds = 0;                   // media seconds
  std::string reason;                   // why it ended, the events' reason; "" while it runs
  std::string mp4;                      // the remuxed MP4's path; "" when none
  std::string node;                     // the node that wrote it; "" : a program that is none
};

template <typename T>
struct StoreResult {
  std::optional<T> value;  // set on success
  std::string error;       // why not, when `value` is empty
  bool ok() const { return value.has_value(); }
};

struct AddedRoom {
  StoreId id = 0;
  bool existed = false;  // the link was in the store already; nothing was added
};

// A mark of the rooms' rows at one moment. Two equal marks from one store mean no
// room was added, removed or changed between them, by this store or another
// program, so that what a reader made of Rooms() still holds.
struct RoomsRevision {
  std::int64_t others = 0;  // the database's count of commits by other connections
  std::uint64_t own = 0;    // this store's writes to the rooms
  bool operator==(const RoomsRevision&) const = default;
};

class ClusterStore;

class Store {
 public:
  virtual ~Store() = default;

  // Rooms. A link already in the store is not added again: its id comes back
  // with `existed`.
  virtual StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) = 0;
  virtual StoreResult<std::vector<Room>> Rooms() = 0;  // by id
  virtual StoreResult<std::optional<Room>> FindRoom(StoreId id) = 0;
  virtual StoreResult<std::optional<Room>> FindRoomByLink(std::string_view link) = 0;
  // Removes the room; its recordings stay in the history. false: no such room.
  virtual StoreResult<bool> RemoveRoom(StoreId id) = 0;
  virtual StoreResult<bool> SetMonitored(StoreId id, bool monitored) = 0;
  virtual StoreResult<bool> SetRoomState(StoreId id, RoomState state) = 0;
  // What a resolution learnt of the room; an empty text keeps what is stored.
  virtual StoreResult<bool> NoteRoomFacts(StoreId id, std::string_view title, std::string_view roomId) = 0;
  virtual StoreResult<bool> NoteLive(StoreId id, std::int64_t startedMs) = 0;

  // Recordings: a file is added when it starts (by its absolute path; a relative
  // one is refused) and ended with its reason.
  virtual StoreResult<StoreId> AddRecording(StoreId room, std::string_view file, std::int64_t startedMs) = 0;
  virtual StoreResult<bool> UpdateRecording(StoreId id, std::int64_t bytes, double seconds) = 0;
  virtual StoreResult<bool> EndRecording(StoreId id, std::int64_t endedMs, std::int64_t bytes, double seconds,
                                         std::string_view reason) = 0;
  virtual StoreResult<bool> SetRecordingMp4(StoreId id, std::string_view mp4) = 0;
  // Newest first; only the room's when `room` is given.
  virtual StoreResult<std::vector<RecordingEntry>> Recordings(std::optional<StoreId> room) = 0;
  virtual StoreResult<std::optional<RecordingEntry>> FindRecording(StoreId id) = 0;

  // The rooms' revision now; nullopt when the store cannot tell (every reader
  // reads the rooms again). Taken before Rooms(), it is never newer than them.
  virtual std::optional<RoomsRevision> Revision() = 0;

  // The nodes and their leases on the rooms (store/cluster_store.h); nullptr
  // for a store that has none.
  virtual ClusterStore* Cluster() { return nullptr; }
};

}  // namespace liverec
