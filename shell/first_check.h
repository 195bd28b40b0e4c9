#pragma once
// When a waiting room that has not been checked yet is checked first. Rooms that
// start together (a service's rooms at its start, or a list of them added at
// once) would otherwise all ask at the same moment, and then every poll interval
// at nearly the same moment again; here each first check comes at least
// poll / kFirstCheckSpread after the one before, so a room that starts alone is
// checked at once and 1,000 rooms that start together are checked within one
// interval, spread evenly over it.
//
// Threads: any thread; the time of the last first check is guarded by a mutex.

#include <chrono>

namespace liverec {

// How many rooms' first checks one poll interval holds before they queue.
inline constexpr int kFirstCheckSpread = 1000;

// How long a room that starts now waits for its first check.
std::chrono::milliseconds FirstCheckDelay(std::chrono::milliseconds poll);

}  // namespace liverec
