#include "service/webhook_post.h"

#include <memory>

#include "http/curl_handles.h"

namespace liverec {
namespace {

// How long the transfer loop waits in curl_multi_poll before it looks at the stop
// flag again: the bound on how late a stop cuts a try.
constexpr int kStopCheckMilliseconds = 50;

// The answer's body means nothing to a webhook: read and dropped, so that libcurl
// does not write it to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Appends one header line; false when libcurl could not.
bool AppendHeader(HeaderList& list, const std::string& line) {
  curl_slist* const grown = Curl().slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // `grown` is the head of the whole list: the old head, or the new item of an
  // empty list.
  (void)list.release();
  list.reset(grown);
  return true;
}

WebhookTryFailure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return WebhookTryFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return WebhookTryFailure::kTimedOut;
    default:
      return WebhookTryFailure::kTransfer;
  }
}

// Drives the transfer to its end on the calling thread; CURLE_ABORTED_BY_CALLBACK
// stands for a cut by `stop`.
CURLcode RunTransfer(CURLM* multi, CURL* easy, const std::atomic<bool>& stop) {
  if (Curl().multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    if (Curl().multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = Curl().multi_info_read(multi, &queued);
      if (message != nullptr && message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (stop.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (Curl().multi_poll(multi, nullptr, 0, kStopCheckMilliseconds, nullptr) != CURLM_OK) break;
  }
  Curl().multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

const char* WebhookTryFailureText(WebhookTryFailure failure) {
  switch (failure) {
    case WebhookTryFailure::kNone:
      return "delivered";
    case WebhookTryFailure::kNoLibrary:
      return "libcurl cannot be used";
    case WebhookTryFailure::kSetup:
      return "the request could not be set up";
    case WebhookTryFailure::kConnect:
      return "connection failed";
    case WebhookTryFailure::kTimedOut:
      return "timed out";
    case WebhookTryFailure::kTransfer:
      return "transfer failed";
    case WebhookTryFailure::kStatus:
      return "the receiver refused it";
    case WebhookTryFailure::kStopped:
      return "stopped";
  }
  return "";
}

WebhookTryResult PostWebhook(const WebhookRequest& request, const std::atomic<bool>& stop) {
  WebhookTryResult result;
  if (!Curl().Loaded()) {
    result.failure = WebhookTryFailure::kNoLibrary;
    result.detail = Curl().Problem();
    return result;
  }
  // What the easy handle points to is declared before it, so it outlives it.
  char errorText[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  const MultiHandle multi(Curl().multi_init());
  const EasyHandle easyHandle(Curl().easy_init());
  CURL* const easy = easyHandle.get();
  bool ready = multi && easy && AppendHeader(headers, "Content-Type: application/json") &&
               AppendHeader(headers, "User-Agent: liverec-webhook") &&
               // No "Expect: 100-continue" wait before a body above 1 KiB.
               AppendHeader(headers, "Expect:") &&
               (request.signature.empty() || AppendHeader(headers, "X-Liverec-Signature: " + request.signature));
  ready = ready && CurlSet(easy, CURLOPT_NOSIGNAL, 1L) && CurlSet(easy, CURLOPT_ERRORBUFFER, errorText) &&
          CurlSet(easy, CURLOPT_URL, request.url.c_str()) && CurlSet(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
          CurlSet(easy, CURLOPT_PROXY, "") && CurlSet(easy, CURLOPT_FOLLOWLOCATION, 0L) &&
          CurlSet(easy, CURLOPT_HTTPHEADER, headers.get()) &&
          CurlSet(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) &&
          CurlSet(easy, CURLOPT_POSTFIELDS, request.body.data()) &&
          CurlSet(easy, CURLOPT_WRITEFUNCTION, &DiscardBody) &&
          CurlSet(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count())) &&
          CurlSet(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.tryTimeout.count()));
  if (!ready) {
    result.failure = WebhookTryFailure::kSetup;
    return result;
  }
  // A stop during a name lookup must not wait for the resolver thread to finish
  // (libcurl 7.87 and later; older ones lack the option and wait).
  (void)CurlSet(easy, CURLOPT_QUICK_EXIT, 1L);

  const CURLcode code = RunTransfer(multi.get(), easy, stop);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.failure = WebhookTryFailure::kStopped;
    return result;
  }
  (void)Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  result.detail = errorText;
  if (code != CURLE_OK) {
    result.failure = code == CURLE_FAILED_INIT ? WebhookTryFailure::kSetup : FailureOf(code);
  } else if (result.status < 200 || result.status > 299) {
    result.failure = WebhookTryFailure::kStatus;
  }
  return result;
}

}  // namespace liverec
