#include "shell/globals.h"

namespace liverec {

Lock StateLock;
std::string CurrentStreamUrl;
std::atomic<std::int32_t> LastThreadHandle{0};
std::atomic<int> TaskCount{0};

void InitializeGlobals() {
  // 1. No critical section yet: OnWindowCreated creates it.
  StateLock.reset();
  // 2. The player Player is constructed here (not loaded: OnWindowCreated loads it).
  // 3. The pool Downloaders (50 downloaders) is constructed here.
  // 4. The pool Clients (50 connection references) is constructed here.
  // 5. The plain globals.
  CurrentStreamUrl.clear();
  LastThreadHandle = 0;
  TaskCount = 0;
}

void ReleaseGlobals() {
  StateLock.reset();
  // The player Player is released here.
  CurrentStreamUrl.clear();
  CurrentStreamUrl.shrink_to_fit();
  // The pool Downloaders is released here, then the pool Clients (each element by
  // element in index order).
}

}  // namespace liverec
