#include "shell/globals.h"

#include "shell/recording.h"

namespace liverec {

Lock StateLock;
std::string CurrentStreamUrl;
std::atomic<std::int32_t> LastThreadHandle{0};
std::atomic<int> TaskCount{0};

void InitializeGlobals() {
  // 1. No critical section yet: OnWindowCreated creates it.
  StateLock.reset();
  // 2. The engine's pools of downloaders and of their connections.
  CreatePools();
  // 3. The plain globals.
  CurrentStreamUrl.clear();
  LastThreadHandle = 0;
  TaskCount = 0;
}

void ReleaseGlobals() {
  StateLock.reset();
  CurrentStreamUrl.clear();
  CurrentStreamUrl.shrink_to_fit();
  // The pool of downloaders, then the pool of connections, each in index order.
  // The recordings that use them have been ended before (EndRecordings).
  ReleasePools();
}

}  // namespace liverec
