#pragma once
// The nodes of a cluster: several `liverec serve` recording the rooms of one
// store, each room watched by one node at a time through a lease on its row.
// Every time here is the database server's clock (SqlDialect::nowMs), so that
// the nodes' own clocks never have to agree; durations are milliseconds the
// caller chooses (the service holds the timing, this interface only the rows).
//
// A node joins under its name with an instance token of its own process, renews
// its heartbeat and its leases together, claims rooms that nobody holds (or
// whose lease ran out) and releases rooms. A name is one node's while its
// heartbeat is fresh: another process joining under it is refused.
//
// Threads: as Store (any thread; the backend serialises its calls).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace liverec {

struct NodeInfo {
  std::string name;
  std::int64_t heartbeatMs = 0;  // its last heartbeat
  int capacity = 0;              // how many rooms it records at once at most
  int rooms = 0;                 // rooms it holds a lease on now
  int recordings = 0;            // of those, the ones recording now
  bool alive = false;            // its heartbeat is fresh and it has not left
};

// A room a node holds, with the count of stops asked of its live so far.
struct HeldRoom {
  StoreId id = 0;
  std::int64_t stopRequests = 0;
};

// What a node's fair share is made of.
struct ClusterSize {
  int monitoredRooms = 0;
  int aliveNodes = 0;
  int unheldRooms = 0;  // monitored rooms that no lease holds now
};

class ClusterStore {
 public:
  virtual ~ClusterStore() = default;

  // Joins (or joins again) as `name`: the row is made or taken over, the
  // heartbeat set, and every lease still under the name released, so that a
  // node coming back never resumes a room it no longer records. nullopt with
  // the reason, or false when a node of that name whose heartbeat is younger
  // than `aliveMs` runs as another instance; `*holderHeartbeatAgeMs` then says
  // how old its heartbeat is.
  virtual StoreResult<bool> JoinNode(std::string_view name, std::string_view instance, int capacity,
                                     std::int64_t aliveMs, std::int64_t* holderHeartbeatAgeMs) = 0;
  // Renews the heartbeat and every lease of the node that has not run out, to
  // `leaseMs` from now: the rooms it still holds, by id. nullopt with the reason when
  // the node's row is not this instance's any more (it left, or another took the
  // name): the node must join again.
  virtual StoreResult<std::vector<StoreId>> Renew(std::string_view name, std::string_view instance,
                                                  std::int64_t leaseMs) = 0;
  // Releases every lease of the node and marks it as gone.
  virtual StoreResult<bool> LeaveNode(std::string_view name, std::string_view instance) = 0;

  // Claims up to `count` monitored rooms that nobody holds or whose lease ran
  // out, for `leaseMs`, in an order that scatters the ids (rooms added together,
  // often the live ones, then spread over the nodes); several nodes claiming at once never
  // claim one room twice. The rooms claimed, by id.
  virtual StoreResult<std::vector<StoreId>> ClaimRooms(std::string_view node, int count, std::int64_t leaseMs) = 0;
  // Gives the room up; false when the node did not hold it.
  virtual StoreResult<bool> ReleaseRoom(StoreId room, std::string_view node) = 0;
  // The monitored rooms whose lease the node holds now, by id.
  virtual StoreResult<std::vector<HeldRoom>> HeldRooms(std::string_view node) = 0;
  // Asks the holder of the room to end its current live; false: no such room.
  virtual StoreResult<bool> RequestStop(StoreId room) = 0;

  virtual StoreResult<ClusterSize> Size(std::int64_t aliveMs) = 0;
  // Every node that ever joined, by name.
  virtual StoreResult<std::vector<NodeInfo>> Nodes(std::int64_t aliveMs) = 0;

  // The node whose recordings this store writes from now on (AddRecording).
  virtual void SetRecordingNode(std::string_view node) = 0;
};

}  // namespace liverec
