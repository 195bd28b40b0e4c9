#include "shell/first_check.h"

#include <algorithm>
#include <mutex>

namespace liverec {

std::chrono::milliseconds FirstCheckDelay(std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static Clock::time_point next;  // guarded by mutex: the earliest the next first check may come
  const Clock::duration spacing = std::chrono::duration_cast<Clock::duration>(poll) / kFirstCheckSpread;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex);
  const Clock::time_point at = std::max(now, next);
  next = at + spacing;
  return std::chrono::ceil<std::chrono::milliseconds>(at - now);
}

}  // namespace liverec
