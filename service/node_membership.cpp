/*
 * Keeps one serve process in the cluster. Join registers the name with a random instance token.
 * Start runs two threads: RunLeases, which once a second either calls Turn or tries to join again,
 * and RunWatchdog, which gives up once no renewal has succeeded for kLeaseGiveUpAfter. joined_,
 * lastRenewSent_, stopRequests_ and stopping_ are shared under mutex_. Every HoldRooms call is
 * made under that lock after checking joined_, so a turn that finishes after a give-up cannot hand
 * rooms back to the supervisor. Each Turn renews when due, then does at most one of these: claim
 * rooms, give back rooms above the share, or hand off rooms waiting for a slot.
 */
#include "service/node_membership.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/log.h"

namespace liverec {
namespace {

// Four draws, each printed as zero-padded hex; `part` holds eight digits plus the terminating NUL.
std::string NewInstanceToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    token += part;
  }
  return token;
}

// Ceiling division: 10 monitored rooms over 3 live nodes gives (10 + 2) / 3 = 4. A count of 0 live
// nodes is taken as 1, so there is no division by zero.
int FairShare(const ClusterSize& size) {
  const int nodes = std::max(size.aliveNodes, 1);
  return (size.monitoredRooms + nodes - 1) / nodes;
}

// How long a room given back may take to stop here before it is released.
constexpr std::chrono::milliseconds kReleaseWait{5'000};
// GiveBack checks whether the tasks have ended every 50 ms, up to kReleaseWait: at most about 100
// checks.
constexpr std::chrono::milliseconds kReleaseCheckEvery{50};

}  // namespace

NodeMembership::NodeMembership(ClusterStore& store, RoomSupervisor& supervisor, std::string name, int capacity)
    : store_(store),
      supervisor_(supervisor),
      name_(std::move(name)),
      instance_(NewInstanceToken()),
      capacity_(capacity) {}

NodeMembership::~NodeMembership() { Stop(); }

bool NodeMembership::Join(std::string* error) {
  // Taken before the call, so the watchdog's deadline, counted from this time, is never later than
  // the lease the store grants.
  const Clock::time_point sent = Clock::now();
  std::int64_t holderAgeMs = 0;
  const StoreResult<bool> joined = store_.JoinNode(name_, instance_, capacity_, kLeaseTime.count(), &holderAgeMs);
  if (!joined.ok()) {
    *error = "cannot join the cluster as node " + name_ + ": " + joined.error;
    return false;
  }
  // A false value means a live node holds the name; the store fills `holderAgeMs` for the message.
  if (!*joined.value) {
    *error = "a node named " + name_ + " is running already (its last heartbeat " +
             std::to_string(holderAgeMs / 1000) + " s ago; a node is taken as gone " +
             std::to_string(kLeaseTime.count() / 1000) + " s after its last): give this one another --node NAME";
    return false;
  }
  std::lock_guard lock(mutex_);
  joined_ = true;
  lastRenewSent_ = sent;
  return true;
}

void NodeMembership::Start() {
  std::lock_guard lock(mutex_);
  // A second Start is a no-op while the threads exist.
  if (leases_.joinable()) return;
  // The supervisor starts with no rooms; the first turn gives it the rooms the store says this
  // node holds.
  supervisor_.HoldRooms({}, false);
  leases_ = std::thread([this] { RunLeases(); });
  watchdog_ = std::thread([this] { RunWatchdog(); });
}

void NodeMembership::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes both waits on `wake_`, so the threads see `stopping_` at once instead of at the end of
    // their timeouts.
    wake_.notify_all();
  }
  if (leases_.joinable()) leases_.join();
  if (watchdog_.joinable()) watchdog_.join();
}

void NodeMembership::Leave() {
  Stop();
  bool joined = false;
  {
    std::lock_guard lock(mutex_);
    joined = joined_;
    joined_ = false;
  }
  // After a give-up with no later join, nothing is sent: the store no longer counts this instance
  // as holding the name.
  if (!joined) return;
  const StoreResult<bool> left = store_.LeaveNode(name_, instance_);
  if (!left.ok()) Log(LogLevel::kWarning, "service", "cannot leave the cluster: " + left.error);
}

bool NodeMembership::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void NodeMembership::RunWatchdog() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!joined_) {
      wake_.wait_for(lock, kHeldRoomsEvery);
      continue;
    }
    // Re-evaluated after every wake, because each successful renewal moves lastRenewSent_. A
    // renewal sent at t=0 sets the deadline to 20 s, and one sent at 10 s moves it to 30 s.
    const Clock::time_point deadline = lastRenewSent_ + kLeaseGiveUpAfter;
    if (Clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    // Done under mutex_, so any Turn that checks joined_ after this sees the give-up and stops
    // handing rooms over. The true flag marks the stop as a lost lease.
    joined_ = false;
    stopRequests_.clear();
    supervisor_.HoldRooms({}, true);
    Log(LogLevel::kWarning, "service",
        "node " + name_ + " could not renew its leases for " + std::to_string(kLeaseGiveUpAfter.count() / 1000) +
            " s: its recordings are stopped (lease lost) before another node may take its rooms");
  }
}

void NodeMembership::RunLeases() {
  // Join ran just before Start, so the first renewal is due kLeaseRenewEvery from now and claims
  // wait kJoinSettle from now.
  Clock::time_point joinedAt = Clock::now();
  Clock::time_point nextRenew = joinedAt + kLeaseRenewEvery;
  while (!Stopping()) {
    const Clock::time_point turnStart = Clock::now();
    bool joined = false;
    {
      std::lock_guard lock(mutex_);
      joined = joined_;
    }
    if (joined) {
      Turn(turnStart >= nextRenew, &nextRenew, joinedAt);
    } else if (std::string error; Join(&error)) {
      Log(LogLevel::kInfo, "service", "node " + name_ + " joined the cluster again");
      joinedAt = Clock::now();
      nextRenew = joinedAt + kLeaseRenewEvery;
    } else {
      Log(LogLevel::kDebug, "service", error);
    }
    std::unique_lock lock(mutex_);
    // Turns start kHeldRoomsEvery apart, counted from the start of the turn; a turn that runs
    // longer is followed at once by the next.
    wake_.wait_until(lock, turnStart + kHeldRoomsEvery, [&] { return stopping_; });
  }
}

void NodeMembership::Turn(bool renewDue, Clock::time_point* nextRenew, Clock::time_point joinedAt) {
  if (renewDue) {
    const Clock::time_point sent = Clock::now();
    const StoreResult<std::vector<StoreId>> renewed = store_.Renew(name_, instance_, kLeaseTime.count());
    if (!renewed.ok()) {
      Log(LogLevel::kWarning, "service", "node " + name_ + " cannot renew its leases: " + renewed.error);
      return;  // tried again at the next turn, until the watchdog gives up
    }
    std::lock_guard lock(mutex_);
    if (!joined_) return;  // the watchdog gave up meanwhile: the node joins again
    lastRenewSent_ = sent;
    *nextRenew = sent + kLeaseRenewEvery;
  }
  // If either read fails, the rest of the turn is skipped; the next turn reads again.
  const StoreResult<std::vector<HeldRoom>> rooms = store_.HeldRooms(name_);
  const StoreResult<ClusterSize> size = store_.Size(kLeaseTime.count());
  if (!rooms.ok() || !size.ok()) return;
  std::set<StoreId> held;
  {
    std::lock_guard lock(mutex_);
    if (!joined_) return;
    for (const HeldRoom& room : *rooms.value) {
      held.insert(room.id);
      const auto seen = stopRequests_.find(room.id);
      // Only a count that rose since the last turn stops the room. A room seen for the first time
      // has no entry yet, so its current count becomes the baseline: from 2 to 3 stops it, while a
      // first sighting at 3 does not.
      if (seen != stopRequests_.end() && room.stopRequests > seen->second) supervisor_.StopRoomLive(room.id);
    }
    std::map<StoreId, std::int64_t> counts;
    for (const HeldRoom& room : *rooms.value) counts[room.id] = room.stopRequests;
    // Replacing the map drops the entries of rooms no longer held.
    stopRequests_ = std::move(counts);
    supervisor_.HoldRooms(held, false);
  }
  const int fair = FairShare(*size.value);
  const int heldCount = static_cast<int>(held.size());
  // A node whose every slot records leaves the rest to nodes with room to spare.
  const int freeSlots = capacity_ - static_cast<int>(supervisor_.RecordingRooms().size());
  int wanted = 0;
  // Claims need a free slot and kJoinSettle since joining. Holding 1 room with a fair share of 4
  // asks for 3; ClaimRooms may return fewer.
  if (freeSlots > 0 && Clock::now() - joinedAt >= kJoinSettle) {
    if (heldCount < fair) {
      wanted = fair - heldCount;
    } else if (size.value->unheldRooms > 0 && !AnotherNodeTakes(fair)) {
      // Rooms nobody holds that no node below its share can take (their slots
      // are full, or the rooms were handed off for a slot): taken above the
      // share rather than left unwatched.
      wanted = std::min(size.value->unheldRooms, freeSlots);
    }
  }
  if (wanted > 0) {
    const StoreResult<std::vector<StoreId>> claimed = store_.ClaimRooms(name_, wanted, kLeaseTime.count());
    if (!claimed.ok()) {
      Log(LogLevel::kWarning, "service", "node " + name_ + " cannot claim rooms: " + claimed.error);
      return;
    }
    if (claimed.value->empty()) return;
    held.insert(claimed.value->begin(), claimed.value->end());
    std::lock_guard lock(mutex_);
    if (!joined_) return;
    // The next turn then takes a claimed room's stored count as its baseline instead of comparing
    // against an old one.
    for (const StoreId id : *claimed.value) stopRequests_.erase(id);
    supervisor_.HoldRooms(held, false);
  } else if (heldCount > fair && renewDue && AnotherNodeTakes(fair)) {
    ReleaseExcess(held, fair);
  } else {
    HandOffWaitingRooms(held);
  }
}

bool NodeMembership::AnotherNodeTakes(int fair) {
  const StoreResult<std::vector<NodeInfo>> nodes = store_.Nodes(kLeaseTime.count());
  // A failed read counts as no other node: nothing is released, and unheld rooms may be claimed
  // above the share.
  if (!nodes.ok()) return false;
  return std::ranges::any_of(*nodes.value, [&](const NodeInfo& node) {
    return node.alive && node.name != name_ && node.rooms < fair && node.recordings < node.capacity;
  });
}

// Called only when held.size() > fair, so `excess` does not wrap around.
void NodeMembership::ReleaseExcess(std::set<StoreId>& held, int fair) {
  const std::set<StoreId> recording = supervisor_.RecordingRooms();
  std::vector<StoreId> idle;
  // Walked from the highest id down, so the highest idle ids are given back first. With 6 held, a
  // share of 4 and 3 idle, `excess` is 2 and two rooms are given back.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (!recording.contains(*it)) idle.push_back(*it);
  }
  const std::size_t excess = held.size() - static_cast<std::size_t>(fair);
  if (idle.size() > excess) idle.resize(excess);
  if (GiveBack(idle, held)) {
    Log(LogLevel::kInfo, "service", "node " + name_ + " gave back " + std::to_string(idle.size()) +
                                        " rooms above its share of " + std::to_string(fair));
  }
}

void NodeMembership::HandOffWaitingRooms(std::set<StoreId>& held) {
  const std::set<StoreId> waiting = supervisor_.WaitingForSlotRooms();
  if (waiting.empty()) return;
  const StoreResult<std::vector<NodeInfo>> nodes = store_.Nodes(kLeaseTime.count());
  if (!nodes.ok()) return;
  // Sums the free slots of the other live nodes. If they have capacity 4 recording 3 and capacity
  // 2 recording 2, that is 1 free, so only the lowest-id waiting room is handed off.
  std::size_t freeElsewhere = 0;
  for (const NodeInfo& node : *nodes.value) {
    if (node.alive && node.name != name_) freeElsewhere += static_cast<std::size_t>(std::max(node.capacity - node.recordings, 0));
  }
  std::vector<StoreId> handed(waiting.begin(), waiting.end());
  if (handed.size() > freeElsewhere) handed.resize(freeElsewhere);
  if (GiveBack(handed, held)) {
    Log(LogLevel::kInfo, "service", "node " + name_ + " handed " + std::to_string(handed.size()) +
                                        " live rooms waiting for a slot to nodes with free slots");
  }
}

bool NodeMembership::GiveBack(const std::vector<StoreId>& rooms, std::set<StoreId>& held) {
  if (rooms.empty()) return false;
  // Stopped here before it is given back: its task has ended when another node
  // can claim it. A room whose task has not ended in time is held on: the next
  // turn finds it in the store and watches it again.
  for (const StoreId id : rooms) held.erase(id);
  {
    std::lock_guard lock(mutex_);
    if (!joined_) return false;
    supervisor_.HoldRooms(held, false);
  }
  const std::set<StoreId> stopping(rooms.begin(), rooms.end());
  const Clock::time_point deadline = Clock::now() + kReleaseWait;
  // Stops waiting when the tasks have ended, when kReleaseWait has passed, or when Stop was
  // called.
  while (!supervisor_.TasksEnded(stopping) && Clock::now() < deadline && !Stopping()) {
    std::this_thread::sleep_for(kReleaseCheckEvery);
  }
  if (!supervisor_.TasksEnded(stopping)) return false;
  // A failed release is logged, and the function still returns true.
  for (const StoreId id : rooms) {
    const StoreResult<bool> released = store_.ReleaseRoom(id, name_);
    if (!released.ok()) Log(LogLevel::kWarning, "service", "cannot give room " + std::to_string(id) + " back: " +
                                                               released.error);
  }
  return true;
}

}  // namespace liverec
