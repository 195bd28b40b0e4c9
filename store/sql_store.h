#pragma once
// The Store on one SQL connection: every statement of the store, the same text
// for each backend (store/sql_dialect.h holds what differs). The backends open
// the connection and migrate the schema; this class only reads and writes rows.
//
// Threads: any thread may call; mutex_ guards connection_, so the calls run one
// at a time.

#include <memory>
#include <mutex>

#include "store/cluster_store.h"
#include "store/sql_connection.h"
#include "store/sql_dialect.h"
#include "store/store.h"

namespace liverec {

class SqlStore : public Store, public ClusterStore {
 public:
  SqlStore(std::unique_ptr<SqlConnection> connection, const SqlDialect& dialect);

  StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) override;
  StoreResult<std::vector<Room>> Rooms() override;
  StoreResult<std::optional<Room>> FindRoom(StoreId id) override;
  StoreResult<std::optional<Room>> FindRoomByLink(std::string_view link) override;
  StoreResult<bool> RemoveRoom(StoreId id) override;
  StoreResult<bool> SetMonitored(StoreId id, bool monitored) override;
  StoreResult<bool> SetRoomState(StoreId id, RoomState state) override;
  StoreResult<bool> NoteRoomFacts(StoreId id, std::string_view title, std::string_view roomId) override;
  StoreResult<bool> NoteLive(StoreId id, std::int64_t startedMs) override;

  StoreResult<StoreId> AddRecording(StoreId room, std::string_view file, std::int64_t startedMs) override;
  StoreResult<bool> UpdateRecording(StoreId id, std::int64_t bytes, double seconds) override;
  StoreResult<bool> EndRecording(StoreId id, std::int64_t endedMs, std::int64_t bytes, double seconds,
                                 std::string_view reason) override;
  StoreResult<bool> SetRecordingMp4(StoreId id, std::string_view mp4) override;
  StoreResult<std::vector<RecordingEntry>> Recordings(std::optional<StoreId> room) override;
  StoreResult<std::optional<RecordingEntry>> FindRecording(StoreId id) override;
  std::optional<RoomsRevision> Revision() override;
  ClusterStore* Cluster() override { return this; }

  // The nodes and their leases: sql_cluster.cpp.
  StoreResult<bool> JoinNode(std::string_view name, std::string_view instance, int capacity, std::int64_t aliveMs,
                             std::int64_t* holderHeartbeatAgeMs) override;
  StoreResult<std::vector<StoreId>> Renew(std::string_view name, std::string_view instance,
                                          std::int64_t leaseMs) override;
  StoreResult<bool> LeaveNode(std::string_view name, std::string_view instance) override;
  StoreResult<std::vector<StoreId>> ClaimRooms(std::string_view node, int count, std::int64_t leaseMs) override;
  StoreResult<bool> ReleaseRoom(StoreId room, std::string_view node) override;
  StoreResult<std::vector<HeldRoom>> HeldRooms(std::string_view node) override;
  StoreResult<bool> RequestStop(StoreId room) override;
  StoreResult<ClusterSize> Size(std::int64_t aliveMs) override;
  StoreResult<std::vector<NodeInfo>> Nodes(std::int64_t aliveMs) override;
  void SetRecordingNode(std::string_view node) override;

 private:
  enum class Table { kRooms, kRecordings };
  // An UPDATE or DELETE ... RETURNING id of `table`: whether it touched a row.
  StoreResult<bool> Change(Table table, std::string_view sql, std::initializer_list<SqlValue> params);
  StoreResult<std::optional<Room>> FindRoomWhere(std::string_view sql, const SqlValue& key);
  // `sql` with "{now}" made the database server's clock.
  std::string WithNow(std::string_view sql) const;
  // Runs `sql` (through WithNow); mutex_ held.
  StoreResult<std::vector<SqlRow>> RunLocked(std::string_view sql, std::initializer_list<SqlValue> params);

  const SqlDialect& dialect_;  // immutable
  std::mutex mutex_;
  std::unique_ptr<SqlConnection> connection_;  // guarded by mutex_
  std::uint64_t roomWrites_ = 0;               // guarded by mutex_; RoomsRevision::own
  std::string recordingNode_;                  // guarded by mutex_; "" : recordings name no node
};

}  // namespace liverec
