#pragma once
// The service's writer: one thread that carries out, in the order they were
// posted, the store writes and event publications of the rooms' recordings.
// Recording threads post and return at once (they may hold StateLock), so a
// store that is slow or busy (another program writing it) never holds a
// recording back; each room's writes still happen in the order they happened.
//
// Threads: Post from any thread; jobs run on the writer's thread. The queue and
// the stop flag are guarded by mutex_. The destructor runs what is still queued
// (every recording's end reaches the store) and then joins the thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace liverec {

class ServiceWriter {
 public:
  using Job = std::function<void()>;

  ServiceWriter();
  ~ServiceWriter();
  ServiceWriter(const ServiceWriter&) = delete;
  ServiceWriter& operator=(const ServiceWriter&) = delete;

  void Post(Job job);
  // Waits up to `limit` until every job posted before the call has run; true
  // when they have.
  bool WaitUntilIdle(std::chrono::milliseconds limit);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::deque<Job> jobs_;
  bool running_ = false;  // a job is being run
  bool stop_ = false;
  // Last: started once the fields above exist.
  std::thread thread_;
};

}  // namespace liverec
