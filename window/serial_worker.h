#pragma once
// A thread of its own that runs jobs one at a time, in the order they were given,
// so that calls that may wait (the room store's, which wait at most its busy
// timeout) never hold up the UI thread.
//
// Threads: Post from any thread; the jobs run on the worker's thread. `jobs_` and
// `stopping_` are guarded by `mutex_`. The destructor (on the thread that owns the
// worker) runs the jobs still queued, then joins the thread: a job given before it
// is never lost, and each job's wait is bounded, so the destructor is too.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace liverec {

class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `job` after every job given before it.
  void Post(std::function<void()> job);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;                      // last: starts once the fields above exist
};

}  // namespace liverec
