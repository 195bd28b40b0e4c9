#pragma once
// Test helper: webhook_receiver.py run as a child process for the lifetime of a
// WebhookReceiver object, and the requests it reports, one at a time.

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/script_child.h"

namespace liverec::test {

// One POST as the receiver saw it.
struct ReceivedWebhook {
  std::string path;
  double seconds = 0;          // the receiver's monotonic clock when it arrived
  std::string contentType;     // "-" when absent
  std::string signature;       // X-Liverec-Signature, "-" when absent
  std::string expectedSignature;  // computed by the receiver with Python's hmac; "-" without a secret
  std::string body;
};

class WebhookReceiver {
 public:
  // Starts the receiver with `secret` and waits (at most 20 s) until it listens.
  // Aborts the test program when it does not start.
  explicit WebhookReceiver(const std::string& secret = "");
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  // The next request it reports, waiting at most `timeout`; nullopt when none came.
  std::optional<ReceivedWebhook> Next(std::chrono::milliseconds timeout);

 private:
  ScriptChild script_;  // ends with the object
  int port_ = 0;
};

}  // namespace liverec::test
