#pragma once
// The times of a node's leases on its rooms (service/node_membership.h), which
// the lists of nodes also use to tell a live node from a gone one. Immutable.

#include <chrono>

namespace liverec {

// How long a lease on a room holds after it was claimed or renewed; a node
// whose heartbeat is older is taken as gone.
inline constexpr std::chrono::milliseconds kLeaseTime{30'000};
// A node renews its heartbeat and leases this often, and stops its recordings
// once a renewal has not succeeded for kLeaseGiveUpAfter: with the rest of the
// lease to spare, its files have ended before another node may take a room.
inline constexpr std::chrono::milliseconds kLeaseRenewEvery{10'000};
inline constexpr std::chrono::milliseconds kLeaseGiveUpAfter{20'000};
// How often the node reads its rooms and their stop requests.
inline constexpr std::chrono::milliseconds kHeldRoomsEvery{1'000};
// A node that has just joined waits this long before it claims rooms, so that
// nodes started together see each other and share the rooms from the start.
inline constexpr std::chrono::milliseconds kJoinSettle{2'000};

}  // namespace liverec
