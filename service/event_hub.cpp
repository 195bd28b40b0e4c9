#include "service/event_hub.h"

#include <utility>

namespace liverec {

int EventHub::Subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  const int subscription = next_++;
  subscribers_.emplace(subscription, std::move(subscriber));
  return subscription;
}

void EventHub::Unsubscribe(int subscription) {
  // Taking the lock waits for a Publish in progress, so the callback never runs
  // after this returns.
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscription);
}

void EventHub::Publish(const std::string& json) {
  // Callbacks only queue the text, so holding the lock through them is short.
  std::lock_guard lock(mutex_);
  for (const auto& [subscription, subscriber] : subscribers_) subscriber(json);
}

}  // namespace liverec
