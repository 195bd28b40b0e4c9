/*
 * Each call to Next returns the current wait and doubles the one after it, up to kLongestWait. A
 * connection that lasted at least kGoodConnection resets the wait to kFirstWait.
 */
#include "shell/reconnect_backoff.h"

#include <algorithm>

namespace liverec {

std::chrono::milliseconds ReconnectBackoff::Next() {
  const std::chrono::milliseconds wait = next_;
  // With the defaults, the waits run 1, 2, 4, 8, 16 and 32 s, then 60 s, because 64 s passes the
  // cap.
  next_ = std::min(next_ * 2, kLongestWait);
  return wait;
}

void ReconnectBackoff::ConnectionLasted(std::chrono::milliseconds lasted) {
  if (lasted >= kGoodConnection) next_ = kFirstWait;
}

}  // namespace liverec
