/*
 * Runs each posted job on one thread in posting order, and releases the lock while a job runs so
 * that Post never waits for it. running_ lets WaitUntilIdle tell an empty queue from a job still
 * in progress.
 */
#include "service/service_writer.h"

#include <utility>

namespace liverec {

ServiceWriter::ServiceWriter() : thread_([this] { Run(); }) {}

ServiceWriter::~ServiceWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void ServiceWriter::Post(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

bool ServiceWriter::WaitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return jobs_.empty() && !running_; });
}

void ServiceWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // What was posted before the stop still runs: every file's end is written.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    // Runs without the lock, so a job may itself Post further jobs without deadlocking.
    job();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace liverec
