#pragma once
// The turns of every task, on a few threads instead of one each: a queue of jobs
// ordered by when each is due, served by a small, fixed pool of check workers. A
// task that waits for a live (its room's checks) or records one (the row's size
// every few seconds, the end of a connection, the checks and back-off between
// connections) is a job here, a few hundred bytes; a thread of its own exists
// only while it connects to a stream.
//
// A job runs on one worker at a time and says when it wants to run again (or
// that it is done). Several workers serve the queue, so a check that stalls (a
// server that does not answer, up to the web requests' limits) holds up only its
// own worker and never the rooms due after it. Each worker keeps a
// ResolveSession from one check to the next, so checks of rooms on the same
// hosts take up open connections and TLS sessions, and no check starts a script
// engine of its own.
//
// Waking: one idle worker at a time waits for the first job's time (it "watches
// the clock"); the others sleep until they are needed, so a job's turn wakes one
// or two threads instead of every worker.
//
// Threads: every member may be called from any thread, also from a job. The
// queue and the jobs' entries are guarded by mutex_; a job runs outside it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

#include "shell/resolve.h"

namespace liverec {

class CheckScheduler {
 public:
  // One turn of a job, on a worker with the worker's session: nullopt when the
  // job is done (it is forgotten), else how long until its next turn.
  using Job = std::function<std::optional<std::chrono::milliseconds>(ResolveSession&)>;

  // Starts `workers` check workers (at least 1).
  explicit CheckScheduler(int workers);
  // Stops the workers once their turns in progress return; jobs not done are
  // dropped without another turn.
  ~CheckScheduler();
  CheckScheduler(const CheckScheduler&) = delete;
  CheckScheduler& operator=(const CheckScheduler&) = delete;

  // Adds the job of `owner` (a task's number), first due after `delay`. An owner
  // has one job at a time: a job added while its earlier one still runs its last
  // turn replaces it for RunNow.
  void Add(int owner, Job job, std::chrono::milliseconds delay);
  // Makes the job of `owner` due now; one whose turn is running now runs again
  // as soon as that turn returns (unless it is done). Nothing when it has none.
  void RunNow(int owner);

  // How many jobs are waiting or running.
  std::size_t Jobs() const;
  // How many workers serve the queue.
  std::size_t Workers() const { return workers_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    int owner = 0;
    Job job;
    Clock::time_point due;
    std::uint64_t turn = 0;   // the queue's item for this entry; others are stale
    bool running = false;
    bool again = false;       // RunNow came while it ran
  };
  struct Due {
    Clock::time_point due;
    std::uint64_t ticket;
    std::uint64_t turn;
    bool operator>(const Due& other) const { return due > other.due; }
  };

  void Work();
  // Queues `entry` (under mutex_) to run at `due`, and wakes the worker that
  // should see it.
  void QueueLocked(std::uint64_t ticket, Entry& entry, Clock::time_point due);
  void RunNowLocked(std::uint64_t ticket, Entry& entry);

  mutable std::mutex mutex_;
  std::condition_variable clock_;  // the worker that watches the clock waits here
  std::condition_variable idle_;   // the other idle workers wait here
  // Guarded by mutex_.
  std::map<std::uint64_t, Entry> entries_;     // by ticket, one per Add
  std::map<int, std::uint64_t> owners_;        // each owner's latest ticket
  std::priority_queue<Due, std::vector<Due>, std::greater<>> queue_;
  std::uint64_t nextTicket_ = 1;
  std::uint64_t nextTurn_ = 1;
  bool stopping_ = false;
  bool clockWatched_ = false;            // a worker waits on clock_ ...
  Clock::time_point watchedUntil_;       // ... until then

  std::vector<std::thread> workers_;  // made by the constructor, joined by the destructor
};

}  // namespace liverec
