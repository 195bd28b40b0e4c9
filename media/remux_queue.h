#pragma once
// A worker thread that remuxes finished recordings to MP4 one after another, so
// that recording goes on meanwhile and the disk serves one remux at a time.
//
// Threads: Add may be called from any thread, also from a job's callbacks.
// WaitUntilIdle and Stop are called by the queue's owner, never from a callback.
// A job's callbacks run on the worker thread, or, for a job that Stop drops before
// it began, on the thread that called Stop (or Add after Stop). mutex_ guards the
// jobs, the busy flag and the stop flag; cancel_ is read by the running remux.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "media/remux.h"

namespace liverec {

class RemuxQueue {
 public:
  struct Job {
    std::string flv_path;
    SourceAfterRemux after = SourceAfterRemux::kKeep;
    std::function<void()> on_start;                    // the remux begins
    std::function<void(const RemuxOutcome&)> on_done;  // once per job, also when cancelled
  };

  RemuxQueue() = default;
  // Runs Stop.
  ~RemuxQueue();
  RemuxQueue(const RemuxQueue&) = delete;
  RemuxQueue& operator=(const RemuxQueue&) = delete;

  // Queues a job; the worker starts with the first. After Stop the job is
  // reported cancelled at once.
  void Add(Job job);

  // Waits until every job added so far has been done (or Stop has run).
  void WaitUntilIdle();

  // Cancels the running remux (it stops within a packet and leaves no MP4), reports
  // the jobs not yet begun as cancelled and ends the worker. Idempotent.
  void Stop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;  // started by the first Add, joined by Stop

  std::atomic<bool> cancel_{false};
};

}  // namespace liverec
