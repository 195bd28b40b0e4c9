#pragma once
// Webhooks: every event of the service is POSTed, as the same JSON object, to each
// configured URL, signed with an HMAC when a secret is set. Delivery runs on a
// thread of its own, bounded in time and retried; a dead or slow receiver never
// delays a recording, and the program's exit by no more than 2 s.
//
// Threads: constructed and destroyed on the service's thread; events arrive on
// any thread through the EventHub and are only queued there.

#include <memory>
#include <string>
#include <vector>

#include "service/event_hub.h"

namespace liverec {

struct WebhookOptions {
  std::vector<std::string> urls;  // config `webhook` (repeatable)
  std::string secret;             // config `webhook-secret`; "" : unsigned
};

class Webhooks {
 public:
  // Subscribes to `events` (which must outlive the object) when any URL is set.
  static std::unique_ptr<Webhooks> Start(const WebhookOptions& options, EventHub& events);
  // Unsubscribes and stops delivering within 2 s; what was not delivered by then
  // is logged as lost.
  virtual ~Webhooks() = default;
};

}  // namespace liverec
