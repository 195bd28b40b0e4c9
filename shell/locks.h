#pragma once
// The shell's critical sections: a lock variable holds one mutex, or none before
// CreateLock has filled it. Shell code takes a lock only through EnterLock and
// LeaveLock (or the ScopedLock wrapper around them).

#include <memory>
#include <mutex>

namespace liverec {

// A lock variable. Empty until CreateLock's result is assigned to it.
using Lock = std::unique_ptr<std::mutex>;

// A new, initialised critical section.
Lock CreateLock();

// Enter / leave the critical section that `lock` holds. Both return false, and do
// nothing, when the variable holds none yet. Not re-entrant: a thread that holds
// the lock must not enter it again.
bool EnterLock(Lock& lock);
bool LeaveLock(Lock& lock);

// Holds `lock` from construction to destruction (when the variable holds one).
class ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) : lock_(lock), held_(EnterLock(lock)) {}
  ~ScopedLock() {
    if (held_) LeaveLock(lock_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  bool held() const { return held_; }

 private:
  Lock& lock_;
  bool held_;
};

}  // namespace liverec
