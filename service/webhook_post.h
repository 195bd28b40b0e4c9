#pragma once
// One try of a webhook's delivery: a single HTTP(S) POST of a JSON body through
// libcurl (http/curl_library.h), bounded in time and cut short by a stop flag.
//
// Threads: any thread may call; the call blocks that thread until the try ends
// (at most its time-outs, or about 50 ms after `stop` is set).

#include <atomic>
#include <chrono>
#include <string>

namespace liverec {

// How a try ended.
enum class WebhookTryFailure {
  kNone,        // the receiver answered 2xx
  kNoLibrary,   // libcurl cannot be used
  kSetup,       // a handle or an option could not be set up
  kConnect,     // the name lookup, the connection or the TLS handshake failed
  kTimedOut,    // the connect or whole-try time-out passed
  kTransfer,    // the connection broke while sending or receiving
  kStatus,      // the receiver answered, but not 2xx
  kStopped,     // the stop flag cut the try
};

// The text of a failure, for the log ("connection failed", ...).
const char* WebhookTryFailureText(WebhookTryFailure failure);

struct WebhookTryResult {
  WebhookTryFailure failure = WebhookTryFailure::kNone;
  long status = 0;      // the answer's status code; 0 without an answer
  std::string detail;   // libcurl's message, when it gave one
};

struct WebhookRequest {
  std::string url;
  std::string body;       // one JSON object
  std::string signature;  // the X-Liverec-Signature value; "" : none sent
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds tryTimeout{10000};
};

// POSTs `request.body` to `request.url` with Content-Type: application/json.
// Redirects are not followed (a 3xx is a failed try); the answer's body is read
// and discarded; no proxy is used. `stop`, once set, ends the try within ~50 ms
// with kStopped.
WebhookTryResult PostWebhook(const WebhookRequest& request, const std::atomic<bool>& stop);

}  // namespace liverec
