#include "shell/threads.h"

#include <unistd.h>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace liverec {
namespace {

struct ThreadRecord {
  std::uint32_t systemId = 0;
  bool running = true;
  std::thread thread;  // until JoinThreads takes it
};

// Handles and what became of their threads. Records are kept for the whole run,
// as a handle that nobody closes stays valid. Guarded by `mutex`.
struct ThreadRegistry {
  std::mutex mutex;
  std::int32_t lastHandle = 0;
  std::map<std::int32_t, ThreadRecord> records;
};

ThreadRegistry& Threads() {
  // Never destroyed: it holds threads not yet joined, and destroying a joinable
  // std::thread ends the program; threads also report their end here while the
  // program's static objects are being destroyed at exit.
  static ThreadRegistry* registry = new ThreadRegistry;
  return *registry;
}

// Takes the threads out of the registry for joining: all of them, or only those
// whose procedure has returned (they are at most finishing their thread-exit
// clean-up, so joining them does not wait for long).
std::vector<std::thread> TakeThreads(bool endedOnly) {
  std::vector<std::thread> threads;
  ThreadRegistry& registry = Threads();
  std::lock_guard lock(registry.mutex);
  for (auto& [handle, record] : registry.records) {
    if (record.thread.joinable() && !(endedOnly && record.running)) {
      threads.push_back(std::move(record.thread));
    }
  }
  return threads;
}

void JoinEach(std::vector<std::thread> threads) {
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

std::int32_t StartThread(std::function<void()> procedure, std::uint32_t* threadId) {
  // Threads that ended since the last start give back their stacks now.
  JoinEach(TakeThreads(/*endedOnly=*/true));
  ThreadRegistry& registry = Threads();
  std::int32_t handle = 0;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.lastHandle == INT32_MAX) return 0;
    handle = ++registry.lastHandle;
    registry.records[handle] = ThreadRecord{};
  }
  // The new thread owns the promise; this thread only waits for its value.
  std::promise<std::uint32_t> started;
  std::future<std::uint32_t> systemId = started.get_future();
  try {
    std::thread thread([handle, started = std::move(started), procedure = std::move(procedure)]() mutable {
      const auto id = static_cast<std::uint32_t>(::gettid());
      {
        ThreadRegistry& registry = Threads();
        std::lock_guard lock(registry.mutex);
        registry.records[handle].systemId = id;
      }
      started.set_value(id);
      procedure();
      ThreadRegistry& registry = Threads();
      std::lock_guard lock(registry.mutex);
      registry.records[handle].running = false;
    });
    std::lock_guard lock(registry.mutex);
    registry.records[handle].thread = std::move(thread);
  } catch (const std::system_error&) {
    std::lock_guard lock(registry.mutex);
    registry.records.erase(handle);
    return 0;
  }
  const std::uint32_t id = systemId.get();
  if (threadId) *threadId = id;
  return handle;
}

ThreadState QueryThread(std::int32_t handle) {
  ThreadRegistry& registry = Threads();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.records.find(handle);
  if (found == registry.records.end()) return ThreadState::Unknown;
  return found->second.running ? ThreadState::Running : ThreadState::Finished;
}

void JoinThreads() { JoinEach(TakeThreads(/*endedOnly=*/false)); }

}  // namespace liverec
