#pragma once
// This `liverec serve` as a node of a cluster: several serve sharing one store
// (a PostgreSQL database), each room recorded by one node at a time.
//
// The node joins under its name (refused while a node of that name is alive),
// renews its heartbeat and its leases on its rooms every kLeaseRenewEvery (each lease
// lasts kLeaseTime, timed by the database server's clock), and once a second reads
// which rooms it holds (a room removed, no longer monitored or taken away stops
// here within that second) and the stops asked of them through any node. It
// claims rooms nobody holds while it holds fewer than its fair share,
// ceil(monitored rooms / live nodes), and fewer recordings than its capacity
// (--max-recordings: a node whose slots are all taken leaves new rooms to the
// others), and at each renewal gives back rooms above that share that are not
// recording, when a node below its share with a free slot can take them, so
// that a node that joins takes rooms over from the busiest without cutting a
// recording short. A live room that waits here for a slot is handed to the
// other nodes when they have free slots; rooms nobody holds that no node below
// its share can take go to a node with free slots even above its share.
//
// A node that cannot renew for kLeaseGiveUpAfter (its store unreachable, or a query
// that hangs: PgTimeouts bound each to less) stops every recording at once,
// reported as "lease lost", while its leases still hold for another
// kLeaseTime - kLeaseGiveUpAfter: no two nodes ever write one room at once. It then joins
// again as soon as the store answers, releasing whatever its name still held;
// it never resumes a room another node took.
//
// Threads: the lease thread renews, reads and claims; the watchdog thread gives
// up when a renewal is overdue, whatever the lease thread is waiting on. Both
// start in Start and end in Stop. mutex_ guards the fields marked so; it is held
// while the supervisor is told which rooms to record (RoomSupervisor never
// calls back), so a late renewal cannot undo a give-up.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/node_timing.h"
#include "service/room_supervisor.h"
#include "store/cluster_store.h"

namespace liverec {

class NodeMembership {
 public:
  // `store` is a connection of the node's own (the recordings' writes never
  // queue before a renewal); it and `supervisor` must outlive this object.
  NodeMembership(ClusterStore& store, RoomSupervisor& supervisor, std::string name, int capacity);
  ~NodeMembership();
  NodeMembership(const NodeMembership&) = delete;
  NodeMembership& operator=(const NodeMembership&) = delete;

  // Joins the cluster; false with a message for the user when a live node has
  // the name or the store fails.
  bool Join(std::string* error);
  // Starts the lease and watchdog threads. After Join.
  void Start();
  // Ends both threads (each within one store call's bound).
  void Stop();
  // Stop, then gives every lease back and leaves, so that the other nodes take
  // the rooms over at once. Once the recordings have ended.
  void Leave();

 private:
  using Clock = std::chrono::steady_clock;

  void RunLeases();
  void RunWatchdog();
  // One turn of the lease thread: the renewal when `renewDue`, then the rooms
  // held, their stop requests, the claims or the release.
  void Turn(bool renewDue, Clock::time_point* nextRenew, Clock::time_point joinedAt);
  // Whether another live node holds fewer than `fair` rooms and has a free
  // slot: it claims the rooms nobody holds, so this node need not.
  bool AnotherNodeTakes(int fair);
  // Gives back rooms above `fair` that are not recording.
  void ReleaseExcess(std::set<StoreId>& held, int fair);
  // Gives back live rooms that wait for a slot here, as many as the other live
  // nodes have free slots, so that one of them records them now.
  void HandOffWaitingRooms(std::set<StoreId>& held);
  // Stops the rooms' tasks, waits for them to end and releases their leases;
  // false when there was nothing to give or the tasks did not end in time.
  bool GiveBack(const std::vector<StoreId>& rooms, std::set<StoreId>& held);
  bool Stopping();

  // Immutable.
  ClusterStore& store_;
  RoomSupervisor& supervisor_;
  const std::string name_;
  const std::string instance_;  // this process's token: a name is one process's at a time
  const int capacity_;

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool stopping_ = false;
  bool joined_ = false;                 // false after a give-up, until joined again
  Clock::time_point lastRenewSent_;     // when the last renewal that succeeded was sent
  std::map<StoreId, std::int64_t> stopRequests_;  // per held room, the last count seen
  std::thread leases_;
  std::thread watchdog_;
};

}  // namespace liverec
