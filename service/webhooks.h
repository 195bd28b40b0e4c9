#pragma once
// Webhooks: every event of the service is POSTed, as the same JSON object, to each
// configured URL, signed with an HMAC when a secret is set. Delivery runs on a
// thread of its own, bounded in time and retried; a dead or slow receiver never
// delays a recording, and the program's exit by no more than 2 s.
//
// Each URL has its own bounded queue and its own delivery thread, so a dead
// receiver holds back only its own events, which reach it in the order they were
// published. A request carries `Content-Type: application/json` and, with a
// secret, `X-Liverec-Signature: sha256=<lower-case hex HMAC-SHA256 of the body>`.
// An answer 2xx delivers the event; any other answer, a redirect included, or a
// failed connection is a failed try. After the last failed try the event is given
// up and logged (platform/log.h, component "webhook", warning level); so is each
// event dropped from a full queue (the oldest goes) and, at the end, each one not
// delivered. Logs name a URL by its number and origin only (a webhook URL often
// carries its own secret in the path).
//
// libcurl (http/curl_library.h) makes the requests; libcrypto (opened at run time,
// only when a secret is set) computes the signature.
//
// Threads: constructed and destroyed on the service's thread; events arrive on
// any thread through the EventHub and are only queued there.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/event_hub.h"

namespace liverec {

struct WebhookOptions {
  std::vector<std::string> urls;  // config `webhook` (repeatable); http:// or https://
  std::string secret;             // config `webhook-secret`; "" : unsigned

  // Bounds of the delivery. The defaults are the service's; tests shorten them.
  int tries = 5;                                       // per event and URL
  std::chrono::milliseconds firstRetryDelay{1000};     // doubled after each failed try, up to 10 min
  std::chrono::milliseconds connectTimeout{5000};      // name lookup, connect, TLS handshake
  std::chrono::milliseconds tryTimeout{10000};         // one whole try, connect included
  std::size_t queueCapacity = 1000;                    // events waiting per URL
};

class Webhooks {
 public:
  // Subscribes to `events` (which must outlive the object) and starts one delivery
  // thread per URL. nullptr with `error` left empty when no URL is set; nullptr
  // with a one-line reason in `error` (when given) when it cannot deliver: a URL
  // that is not http:// or https://, libcurl missing, or a secret set and
  // libcrypto missing (events are never sent unsigned when a secret is set).
  static std::unique_ptr<Webhooks> Start(const WebhookOptions& options, EventHub& events,
                                         std::string* error = nullptr);
  // Unsubscribes and stops delivering within 2 s, cutting a transfer in progress;
  // what was not delivered by then is logged as lost.
  virtual ~Webhooks() = default;
};

}  // namespace liverec
