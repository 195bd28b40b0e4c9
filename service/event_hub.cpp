#include "service/event_hub.h"

#include <utility>

namespace liverec {

// Callbacks run with mutex_ held: that is what makes "never after Unsubscribe has
// returned" hold, and it is cheap because a callback only queues. A callback must
// therefore not subscribe or unsubscribe itself.

int EventHub::Subscribe(Subscriber subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int subscription = next_++;
  subscribers_.emplace(subscription, std::move(subscriber));
  return subscription;
}

void EventHub::Unsubscribe(int subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(subscription);
}

void EventHub::Publish(const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [subscription, subscriber] : subscribers_) subscriber(json);
}

}  // namespace liverec
