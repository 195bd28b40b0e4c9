/*
 * Wraps a heap-allocated std::mutex; entering or leaving an empty Lock does nothing and reports
 * false.
 */
#include "shell/locks.h"

namespace liverec {

Lock CreateLock() { return std::make_unique<std::mutex>(); }

bool EnterLock(Lock& lock) {
  if (!lock) return false;
  lock->lock();
  return true;
}

bool LeaveLock(Lock& lock) {
  if (!lock) return false;
  lock->unlock();
  return true;
}

}  // namespace liverec
