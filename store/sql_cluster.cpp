// SqlStore's nodes and their leases on the rooms (store/cluster_store.h): the
// same statements on every backend, "{now}" the server's clock.

#include <algorithm>
#include <string>

#include "store/sql_store.h"

namespace liverec {
namespace {

// The ids of RETURNING rows, which come in no set order, by id.
std::vector<StoreId> Ids(const std::vector<SqlRow>& rows) {
  // The ids are read leniently, so a NULL or non-integer id comes back as 0. They are sorted
  // ascending because RETURNING gives no set order, so callers get the same list from every
  // backend.
  std::vector<StoreId> ids;
  ids.reserve(rows.size());
  for (const SqlRow& row : rows) ids.push_back(SqlInteger(row.at(0)));
  std::ranges::sort(ids);
  return ids;
}

// A room's lease holds while it has not run out; one that ran out is anybody's.
constexpr std::string_view kReleaseAllOfNode =
    "UPDATE rooms SET node = NULL, lease_until_ms = NULL WHERE node = $1";

// The order rooms are claimed in: a fixed scattering of the ids (multiplied by
// a prime, modulo another), so that rooms added together, often the live ones,
// spread over the nodes that claim them. Not random(): the picking subquery is
// then the same however often the database evaluates it.
constexpr std::string_view kScatteredOrder = "(id * 40503) % 65521, id";

}  // namespace

// In one write transaction, this looks for a live holder of the name: one that has not left and
// whose heartbeat is newer than aliveMs. If a different instance holds the name, it answers false
// without writing. Otherwise it upserts the node row with a fresh heartbeat and join time, clears
// left_ms, and frees every room filed under the name. It counts as a room write because those
// leases change.
StoreResult<bool> SqlStore::JoinNode(std::string_view name, std::string_view instance, int capacity,
                                     std::int64_t aliveMs, std::int64_t* holderHeartbeatAgeMs) {
  const std::lock_guard lock(mutex_);
  ++roomWrites_;
  WriteTransaction transaction(*connection_, dialect_);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  const auto holder = RunLocked(
      "SELECT instance, {now} - heartbeat_ms FROM nodes WHERE name = $1 AND left_ms IS NULL AND"
      " heartbeat_ms > {now} - $2",
      {std::string(name), aliveMs});
  if (!holder.ok()) return {std::nullopt, holder.error};
  // Passing cases are the same instance rejoining and no live holder at all. For example, with
  // aliveMs 30000 and a holder whose last heartbeat is 45 s old, the SELECT returns nothing and
  // the name is taken over.
  if (!holder.value->empty() && SqlText(holder.value->front().at(0)) != instance) {
    // The age comes from the same server clock as the test, so it can be compared with aliveMs.
    if (holderHeartbeatAgeMs != nullptr) *holderHeartbeatAgeMs = SqlInteger(holder.value->front().at(1));
    return {false, {}};
  }
  const auto joined = RunLocked(
      "INSERT INTO nodes (name, instance, capacity, heartbeat_ms, joined_ms) VALUES ($1, $2, $3, {now}, {now})"
      " ON CONFLICT (name) DO UPDATE SET instance = excluded.instance, capacity = excluded.capacity,"
      " heartbeat_ms = excluded.heartbeat_ms, joined_ms = excluded.joined_ms, left_ms = NULL",
      {std::string(name), std::string(instance), std::int64_t{capacity}});
  if (!joined.ok()) return {std::nullopt, joined.error};
  // This runs after the upsert and inside the same transaction, so the joining instance starts
  // holding no rooms even if earlier leases under the name were still running. It gets rooms only
  // through ClaimRooms.
  const auto released = RunLocked(kReleaseAllOfNode, {std::string(name)});
  if (!released.ok()) return {std::nullopt, released.error};
  return transaction.Commit();
}

// This refreshes the node's heartbeat, then extends only the leases that have not yet run out. It
// returns the rooms this node still holds, sorted by id.
StoreResult<std::vector<StoreId>> SqlStore::Renew(std::string_view name, std::string_view instance,
                                                  std::int64_t leaseMs) {
  const std::lock_guard lock(mutex_);
  WriteTransaction transaction(*connection_, dialect_);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  const auto beat = RunLocked(
      "UPDATE nodes SET heartbeat_ms = {now} WHERE name = $1 AND instance = $2 AND left_ms IS NULL RETURNING name",
      {std::string(name), std::string(instance)});
  if (!beat.ok()) return {std::nullopt, beat.error};
  // No row means the name has left, or another instance has joined under it since. Either way this
  // is reported as an error, not as an empty list.
  if (beat.value->empty()) {
    return {std::nullopt, "the node " + std::string(name) + " is no longer this program's in the store"};
  }
  // A lease that ran out is not revived, because another node may already have claimed it.
  // Example: with leaseMs 30000 at server time T, held rooms get lease_until_ms T+30000. A room
  // whose lease ended at T-1 is missing from the result, which tells the caller it lost that room.
  const auto renewed = RunLocked(
      "UPDATE rooms SET lease_until_ms = {now} + $2 WHERE node = $1 AND lease_until_ms >= {now} RETURNING id",
      {std::string(name), leaseMs});
  if (!renewed.ok()) return {std::nullopt, renewed.error};
  // The ids are handed out only after the commit succeeds, so a rolled-back renewal never reports
  // rooms as held.
  const StoreResult<bool> committed = transaction.Commit();
  if (!committed.ok()) return {std::nullopt, committed.error};
  return {Ids(*renewed.value), {}};
}

// This marks the node as left and frees its rooms, all in one transaction.
StoreResult<bool> SqlStore::LeaveNode(std::string_view name, std::string_view instance) {
  const std::lock_guard lock(mutex_);
  ++roomWrites_;
  WriteTransaction transaction(*connection_, dialect_);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  const auto left = RunLocked(
      "UPDATE nodes SET left_ms = {now} WHERE name = $1 AND instance = $2 AND left_ms IS NULL RETURNING name",
      {std::string(name), std::string(instance)});
  // A matched row means this instance still owned the name, so its leases are freed next.
  if (!left.ok()) return {std::nullopt, left.error};
  // Another instance holds the name now: its leases are its own.
  if (left.value->empty()) return {false, {}};
  const auto released = RunLocked(kReleaseAllOfNode, {std::string(name)});
  if (!released.ok()) return {std::nullopt, released.error};
  return transaction.Commit();
}

// This picks up to count monitored rooms that are free (no node, no lease, or a lease already
// past) and gives them to node with a lease of leaseMs from the server's clock. The claimed ids
// come back sorted.
StoreResult<std::vector<StoreId>> SqlStore::ClaimRooms(std::string_view node, int count, std::int64_t leaseMs) {
  // A count of zero or less returns an empty list without opening a transaction.
  if (count <= 0) return {std::vector<StoreId>{}, {}};
  const std::lock_guard lock(mutex_);
  ++roomWrites_;
  WriteTransaction transaction(*connection_, dialect_);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  // The dialect's skipLockedRows text follows LIMIT inside the picking subquery. Example of
  // kScatteredOrder: ids 1, 2 and 3 order by 40503, 15485 and 55988, so neighbouring ids are far
  // apart in claim order.
  const auto claimed = RunLocked(
      "UPDATE rooms SET node = $1, lease_until_ms = {now} + $3 WHERE id IN (SELECT id FROM rooms"
      " WHERE monitored = 1 AND (node IS NULL OR lease_until_ms IS NULL OR lease_until_ms < {now})"
      " ORDER BY " + std::string(kScatteredOrder) + " LIMIT $2 " + std::string(dialect_.skipLockedRows) +
          ") RETURNING id",
      {std::string(node), std::int64_t{count}, leaseMs});
  if (!claimed.ok()) return {std::nullopt, claimed.error};
  const StoreResult<bool> committed = transaction.Commit();
  if (!committed.ok()) return {std::nullopt, committed.error};
  return {Ids(*claimed.value), {}};
}

// This frees one room only if node still holds it, with no transaction, as a single statement. It
// answers false when the room is gone or filed under another node.
StoreResult<bool> SqlStore::ReleaseRoom(StoreId room, std::string_view node) {
  const std::lock_guard lock(mutex_);
  ++roomWrites_;
  const auto released = RunLocked(
      "UPDATE rooms SET node = NULL, lease_until_ms = NULL WHERE id = $1 AND node = $2 RETURNING id",
      {room, std::string(node)});
  if (!released.ok()) return {std::nullopt, released.error};
  return {!released.value->empty(), {}};
}

// This lists the monitored rooms whose lease for node has not run out, each with its stop_requests
// counter, ordered by id.
StoreResult<std::vector<HeldRoom>> SqlStore::HeldRooms(std::string_view node) {
  const std::lock_guard lock(mutex_);
  const auto rows = RunLocked(
      "SELECT id, stop_requests FROM rooms WHERE node = $1 AND monitored = 1 AND lease_until_ms >= {now} ORDER BY id",
      {std::string(node)});
  if (!rows.ok()) return {std::nullopt, rows.error};
  std::vector<HeldRoom> held;
  held.reserve(rows.value->size());
  for (const SqlRow& row : *rows.value) held.push_back({SqlInteger(row.at(0)), SqlInteger(row.at(1))});
  return {std::move(held), {}};
}

// This bumps the room's stop_requests counter, which HeldRooms reports to the holder. It answers
// false when no room has that id.
StoreResult<bool> SqlStore::RequestStop(StoreId room) {
  const std::lock_guard lock(mutex_);
  const auto asked = RunLocked("UPDATE rooms SET stop_requests = stop_requests + 1 WHERE id = $1 RETURNING id", {room});
  if (!asked.ok()) return {std::nullopt, asked.error};
  return {!asked.value->empty(), {}};
}

// One SELECT of three subqueries returns the monitored rooms, the live nodes (aliveMs as in
// JoinNode), and the monitored rooms without a running lease, using the same free test as
// ClaimRooms.
StoreResult<ClusterSize> SqlStore::Size(std::int64_t aliveMs) {
  const std::lock_guard lock(mutex_);
  const auto rows = RunLocked(
      "SELECT (SELECT COUNT(*) FROM rooms WHERE monitored = 1),"
      " (SELECT COUNT(*) FROM nodes WHERE left_ms IS NULL AND heartbeat_ms > {now} - $1),"
      " (SELECT COUNT(*) FROM rooms WHERE monitored = 1"
      "  AND (node IS NULL OR lease_until_ms IS NULL OR lease_until_ms < {now}))",
      {aliveMs});
  if (!rows.ok()) return {std::nullopt, rows.error};
  // A missing or short row is an error rather than a size of zeros.
  if (rows.value->empty() || rows.value->front().size() < 3) return {std::nullopt, "the cluster's size was not read"};
  const SqlRow& row = rows.value->front();
  return {ClusterSize{static_cast<int>(SqlInteger(row[0])), static_cast<int>(SqlInteger(row[1])),
                      static_cast<int>(SqlInteger(row[2]))},
          {}};
}

// The LEFT JOIN keeps nodes that hold no running lease, giving them a count of 0. COALESCE turns
// the NULL that SUM gives over no rows into 0. Column 3 is the live flag and is read last into
// NodeInfo.
StoreResult<std::vector<NodeInfo>> SqlStore::Nodes(std::int64_t aliveMs) {
  const std::lock_guard lock(mutex_);
  const auto rows = RunLocked(
      "SELECT n.name, n.heartbeat_ms, n.capacity,"
      " CASE WHEN n.left_ms IS NULL AND n.heartbeat_ms > {now} - $1 THEN 1 ELSE 0 END,"
      " COUNT(r.id), COALESCE(SUM(CASE WHEN r.state = 'recording' THEN 1 ELSE 0 END), 0)"
      " FROM nodes n LEFT JOIN rooms r ON r.node = n.name AND r.lease_until_ms >= {now}"
      " GROUP BY n.name, n.heartbeat_ms, n.capacity, n.left_ms ORDER BY n.name",
      {aliveMs});
  if (!rows.ok()) return {std::nullopt, rows.error};
  std::vector<NodeInfo> nodes;
  for (const SqlRow& row : *rows.value) {
    // Rows shorter than six columns are skipped, not read as zeros.
    if (row.size() < 6) continue;
    nodes.push_back({SqlText(row[0]), SqlInteger(row[1]), static_cast<int>(SqlInteger(row[2])),
                     static_cast<int>(SqlInteger(row[4])), static_cast<int>(SqlInteger(row[5])),
                     SqlInteger(row[3]) != 0});
  }
  return {std::move(nodes), {}};
}

// Later AddRecording rows are stamped with this node name; "" stores NULL instead.
void SqlStore::SetRecordingNode(std::string_view node) {
  const std::lock_guard lock(mutex_);
  recordingNode_ = node;
}

}  // namespace liverec
