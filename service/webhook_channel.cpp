/*
 * Delivers one URL's events from a worker thread. Enqueue appends under mutex_ and drops the
 * oldest event when the queue is full; Run takes one event at a time, logs any drops, and Deliver
 * signs and POSTs it, doubling the wait between tries. RequestStop sets stopping_ under the lock,
 * which ends Run's wait, a retry wait and a try in progress; Run then logs the events left.
 */
#include "service/webhook_channel.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "platform/utf8.h"
#include "service/webhook_post.h"
#include "service/webhook_signature.h"

namespace liverec {
namespace {

constexpr std::string_view kComponent = "webhook";
// How much of an event's text a log line quotes to say which event it was.
constexpr std::size_t kQuotedEventBytes = 100;
// The longest wait between two tries, however many tries are configured.
constexpr std::chrono::milliseconds kMaxRetryDelay = std::chrono::minutes(10);

std::string Quote(const std::string& json) {
  const std::string_view prefix = Utf8Prefix(json, kQuotedEventBytes);
  // Adds the ellipsis only when Utf8Prefix cut something off; an event shorter than the limit is
  // quoted whole.
  return std::string(prefix) + (prefix.size() < json.size() ? "…" : "");
}

std::string Describe(const WebhookTryResult& result) {
  std::string text = WebhookTryFailureText(result.failure);
  if (result.failure == WebhookTryFailure::kStatus) text += " (HTTP " + std::to_string(result.status) + ")";
  if (!result.detail.empty()) text += ": " + result.detail;
  return text;
}

}  // namespace

std::string WebhookUrlLabel(int number, const std::string& url) {
  std::string label = "#" + std::to_string(number);
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return label;
  const size_t authorityStart = scheme + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string_view authority(url.data() + authorityStart, authorityEnd - authorityStart);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  label += " " + url.substr(0, authorityStart) + std::string(authority);
  // A lone trailing "/" hides nothing, so it gets no marker.
  if (authorityEnd < url.size() && url.substr(authorityEnd) != "/") label += "/…";
  return label;
}

WebhookChannel::WebhookChannel(int number, std::string url, const WebhookOptions& options)
    : url_(std::move(url)), label_(WebhookUrlLabel(number, url_)), options_(options) {
  // Started in the body, once every member is initialized, because Run reads them at once.
  worker_ = std::thread([this] { Run(); });
}

WebhookChannel::~WebhookChannel() {
  RequestStop();
  worker_.join();
}

void WebhookChannel::Enqueue(const std::string& json) {
  {
    std::lock_guard lock(mutex_);
    // A capacity of 0 counts as 1, so the newest event always gets in.
    if (queue_.size() >= std::max<std::size_t>(options_.queueCapacity, 1)) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(json);
  }
  wake_.notify_one();
}

void WebhookChannel::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void WebhookChannel::Run() {
  for (;;) {
    std::string json;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
      // A stop wins over waiting events: they stay in queue_ and are counted below.
      if (stopping_) break;
      json = std::move(queue_.front());
      queue_.pop_front();
    }
    LogDrops();
    if (Deliver(json) == Outcome::kStopped) {
      // Put back, so that the count below includes the one that was cut.
      std::lock_guard lock(mutex_);
      queue_.push_front(std::move(json));
    }
  }
  LogDrops();
  std::deque<std::string> undelivered;
  {
    std::lock_guard lock(mutex_);
    undelivered.swap(queue_);
  }
  if (!undelivered.empty()) {
    Log(LogLevel::kWarning, kComponent,
        label_ + ": stopped with " + std::to_string(undelivered.size()) + " event(s) not delivered, the first " +
            Quote(undelivered.front()));
  }
}

WebhookChannel::Outcome WebhookChannel::Deliver(const std::string& json) {
  WebhookRequest request{url_, json, "", options_.connectTimeout, options_.tryTimeout};
  if (!options_.secret.empty()) {
    const std::optional<std::string> signature = WebhookSignature(options_.secret, json);
    if (!signature) {
      Log(LogLevel::kWarning, kComponent,
          label_ + ": event given up, it cannot be signed (" + WebhookSigningProblem() + "): " + Quote(json));
      return Outcome::kGivenUp;
    }
    request.signature = "sha256=" + *signature;
  }
  // A tries value of 0 or less still makes one try.
  const int tries = std::max(options_.tries, 1);
  std::chrono::milliseconds delay = options_.firstRetryDelay;
  WebhookTryResult result;
  for (int attempt = 1;; ++attempt) {
    // stopping_ is passed by reference, so a stop set while the try runs cuts it.
    result = PostWebhook(request, stopping_);
    if (result.failure == WebhookTryFailure::kNone) return Outcome::kDelivered;
    if (result.failure == WebhookTryFailure::kStopped) return Outcome::kStopped;
    Log(LogLevel::kDebug, kComponent,
        label_ + ": try " + std::to_string(attempt) + " of " + std::to_string(tries) + " failed: " + Describe(result));
    if (attempt == tries) break;
    std::unique_lock lock(mutex_);
    // RequestStop sets the flag under this same mutex, so it ends the delay at once. An Enqueue
    // also wakes the wait but does not end it, because the predicate checks only stopping_.
    if (wake_.wait_for(lock, delay, [this] { return stopping_.load(); })) return Outcome::kStopped;
    // With a 1 s first delay and 5 tries, the waits are 1, 2, 4 and 8 s.
    delay = std::min(delay * 2, kMaxRetryDelay);
  }
  Log(LogLevel::kWarning, kComponent,
      label_ + ": event given up after " + std::to_string(tries) + " tries (" + Describe(result) + "): " + Quote(json));
  return Outcome::kGivenUp;
}

void WebhookChannel::LogDrops() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // Takes and resets the count in one step, so each drop is logged once.
    dropped = std::exchange(dropped_, 0);
  }
  if (dropped == 0) return;
  Log(LogLevel::kWarning, kComponent,
      label_ + ": queue full (" + std::to_string(options_.queueCapacity) + " events): dropped the " +
          std::to_string(dropped) + " oldest event(s)");
}

}  // namespace liverec
