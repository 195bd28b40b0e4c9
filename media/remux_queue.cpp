/*
 * Runs queued remux jobs in order on one worker thread, started by the first Add. All state except
 * cancel_ changes under mutex_, and waiters wake on changed_.
 */
#include "media/remux_queue.h"

#include <utility>

namespace liverec {
namespace {

void ReportCancelled(const RemuxQueue::Job& job) {
  RemuxOutcome outcome;
  outcome.error = RemuxError::kCancelled;
  if (job.on_done) job.on_done(outcome);
}

}  // namespace

RemuxQueue::~RemuxQueue() { Stop(); }

void RemuxQueue::Add(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
      changed_.notify_all();
      return;
    }
  }
  // Reported outside the lock, so an on_done that calls Add cannot deadlock.
  ReportCancelled(job);
}

void RemuxQueue::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void RemuxQueue::Stop() {
  std::thread worker;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancel_ = true;
    dropped.swap(jobs_);
    worker = std::move(worker_);
    changed_.notify_all();
  }
  // Joined outside the lock, which the worker still needs to finish its job.
  if (worker.joinable()) worker.join();
  for (const Job& job : dropped) ReportCancelled(job);
}

void RemuxQueue::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so WaitUntilIdle never sees an empty queue while a
      // taken job is still pending.
      busy_ = true;
    }
    if (job.on_start) job.on_start();
    const RemuxOutcome outcome = RemuxToMp4(job.flv_path, job.after, &cancel_);
    if (job.on_done) job.on_done(outcome);
    std::lock_guard lock(mutex_);
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace liverec
