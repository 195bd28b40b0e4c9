#pragma once
// How long a recording waits before it connects again after its connection ended
// while the room was still live: 1 s, then twice the last wait, at most 60 s; a
// connection that lasted a minute starts the waits again at 1 s. A stream that
// keeps dropping at once is asked for less and less often, and one that runs well
// for a while is picked up quickly when it drops.
//
// Threads: a plain value, used by the one task that owns it.

#include <chrono>

namespace liverec {

class ReconnectBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};
  // A connection that lasted this long counts as good: the next wait is the first.
  static constexpr std::chrono::milliseconds kGoodConnection{60000};

  // The wait before the next attempt; each call doubles the following one.
  std::chrono::milliseconds Next();

  // A connection has ended after `lasted` (from the start of its attempt).
  void ConnectionLasted(std::chrono::milliseconds lasted);

 private:
  std::chrono::milliseconds next_ = kFirstWait;
};

}  // namespace liverec
