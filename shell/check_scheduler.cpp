#include "shell/check_scheduler.h"

#include <algorithm>
#include <utility>

namespace liverec {

CheckScheduler::CheckScheduler(int workers) {
  const int count = std::max(workers, 1);
  workers_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

CheckScheduler::~CheckScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  clock_.notify_all();
  idle_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CheckScheduler::QueueLocked(std::uint64_t ticket, Entry& entry, Clock::time_point due) {
  entry.due = due;
  entry.turn = nextTurn_++;
  queue_.push({due, ticket, entry.turn});
  if (!clockWatched_) {
    idle_.notify_one();  // an idle worker takes it or watches the clock for it
  } else if (due < watchedUntil_) {
    clock_.notify_one();  // the watcher waits for a later time
  }
}

void CheckScheduler::RunNowLocked(std::uint64_t ticket, Entry& entry) {
  if (entry.running) {
    entry.again = true;
  } else {
    QueueLocked(ticket, entry, Clock::now());
  }
}

void CheckScheduler::Add(int owner, Job job, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    Entry& entry = entries_[ticket];
    entry.owner = owner;
    entry.job = std::move(job);
    owners_[owner] = ticket;
    QueueLocked(ticket, entry, Clock::now() + delay);
  }
}

void CheckScheduler::RunNow(int owner) {
  {
    std::lock_guard lock(mutex_);
    const auto found = owners_.find(owner);
    if (found == owners_.end()) return;
    RunNowLocked(found->second, entries_.at(found->second));
  }
}

std::size_t CheckScheduler::Jobs() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void CheckScheduler::Work() {
  // This worker's connections and script engine, kept from one check to the next.
  ResolveSession session;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      idle_.wait(lock);
      continue;
    }
    const Due next = queue_.top();
    const auto found = entries_.find(next.ticket);
    if (found == entries_.end() || found->second.turn != next.turn || found->second.running) {
      queue_.pop();  // a job done, or made due again since
      continue;
    }
    if (next.due > Clock::now()) {
      if (clockWatched_) {
        idle_.wait(lock);
        continue;
      }
      clockWatched_ = true;
      watchedUntil_ = next.due;
      clock_.wait_until(lock, next.due);
      clockWatched_ = false;
      continue;
    }
    queue_.pop();
    // This worker is busy now: another one watches the clock for the next job.
    if (!clockWatched_ && !queue_.empty()) idle_.notify_one();
    Entry& entry = found->second;
    entry.running = true;
    // The entry stays while it runs: only this worker erases it.
    lock.unlock();
    const std::optional<std::chrono::milliseconds> after = entry.job(session);
    lock.lock();
    entry.running = false;
    if (!after) {
      const auto owner = owners_.find(entry.owner);
      if (owner != owners_.end() && owner->second == next.ticket) owners_.erase(owner);
      entries_.erase(next.ticket);
      continue;
    }
    QueueLocked(next.ticket, entry, entry.again ? Clock::now() : Clock::now() + *after);
    entry.again = false;
  }
}

}  // namespace liverec
