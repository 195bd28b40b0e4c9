#pragma once
// The delivery to one webhook URL: a bounded queue of events and the thread that
// POSTs them in order, each retried after a delay that doubles, and given up
// (logged) after the last try. When the queue is full the oldest waiting event is
// dropped for the new one; the drops are logged by the delivery thread, not by
// the publisher.
//
// Threads: constructed and destroyed on the owner's thread. Enqueue and
// RequestStop may be called from any thread; the delivery thread owns the event
// it is delivering.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "service/webhooks.h"

namespace liverec {

class WebhookChannel {
 public:
  // Starts the delivery thread for URL number `number` (1-based, for the log).
  WebhookChannel(int number, std::string url, const WebhookOptions& options);
  // RequestStop, then waits for the delivery thread (at most ~50 ms after the stop).
  ~WebhookChannel();
  WebhookChannel(const WebhookChannel&) = delete;
  WebhookChannel& operator=(const WebhookChannel&) = delete;

  // Queues `json`; never waits for the network.
  void Enqueue(const std::string& json);
  // Tells the delivery thread to end: a try in progress is cut, a retry delay ends,
  // and the events still waiting are counted as not delivered and logged.
  void RequestStop();

 private:
  enum class Outcome { kDelivered, kGivenUp, kStopped };

  void Run();
  // Tries `json` until it is delivered, the tries run out (logged) or a stop is
  // requested.
  Outcome Deliver(const std::string& json);
  // Logs the events dropped from the full queue since the last call.
  void LogDrops();

  // Immutable after construction.
  const std::string url_;
  const std::string label_;  // how the log names the URL
  const WebhookOptions options_;

  // Set once, under mutex_ (so the delivery thread's waits cannot miss it), and
  // read without the lock by a try in progress.
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::deque<std::string> queue_;
  std::size_t dropped_ = 0;  // events dropped since the delivery thread last logged

  std::thread worker_;  // started last, joined by the destructor
};

// "#N scheme://host[:port]": how logs name the Nth (1-based) URL, without the user
// name, password, path or query, which may carry the receiver's credentials
// ("/…" marks that a path or query was left out).
std::string WebhookUrlLabel(int number, const std::string& url);

}  // namespace liverec
