#pragma once
// The fan-out of the service's events: each event is one JSON object (the same
// objects as `record --json` writes), handed to every subscriber: the event
// stream's clients (GET /api/events) and the webhooks.
//
// Publish never blocks on a subscriber: a subscriber's callback must only queue
// the text (bounded) and return, so that a slow or stalled client never holds a
// recording back.
//
// Threads: any thread may publish, subscribe and unsubscribe; the subscriber
// list is guarded by mutex_. A callback runs on the publishing thread, never
// after Unsubscribe has returned.

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace liverec {

class EventHub {
 public:
  using Subscriber = std::function<void(const std::string& json)>;

  // Returns the subscription's number, for Unsubscribe.
  int Subscribe(Subscriber subscriber);
  void Unsubscribe(int subscription);
  // Hands `json` (one object, no line end) to every subscriber.
  void Publish(const std::string& json);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<int, Subscriber> subscribers_;
  int next_ = 1;
};

}  // namespace liverec
