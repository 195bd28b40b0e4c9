#include "service/webhooks.h"

#include "http/curl_library.h"
#include "platform/text.h"
#include "service/webhook_channel.h"
#include "service/webhook_signature.h"

namespace liverec {
namespace {

bool IsHttpUrl(const std::string& url) {
  return EqualsIgnoreAsciiCase(url.substr(0, 7), "http://") || EqualsIgnoreAsciiCase(url.substr(0, 8), "https://");
}

// The subscription and one channel per URL.
//
// Threads: constructed and destroyed on the service's thread; the hub's callback
// runs on publishing threads and only reads channels_, which is immutable between
// the subscription and the unsubscription.
class WebhookSender final : public Webhooks {
 public:
  WebhookSender(const WebhookOptions& options, EventHub& events) : events_(events) {
    int number = 0;
    for (const std::string& url : options.urls) {
      channels_.push_back(std::make_unique<WebhookChannel>(++number, url, options));
    }
    subscription_ = events_.Subscribe([this](const std::string& json) {
      for (const auto& channel : channels_) channel->Enqueue(json);
    });
  }

  ~WebhookSender() override {
    // No callback runs after Unsubscribe returns; then every channel is told to
    // stop before any is waited for, so the waits overlap.
    events_.Unsubscribe(subscription_);
    for (const auto& channel : channels_) channel->RequestStop();
    channels_.clear();
  }

 private:
  EventHub& events_;
  std::vector<std::unique_ptr<WebhookChannel>> channels_;
  int subscription_ = 0;
};

}  // namespace

std::unique_ptr<Webhooks> Webhooks::Start(const WebhookOptions& options, EventHub& events, std::string* error) {
  const auto fail = [error](const std::string& reason) -> std::unique_ptr<Webhooks> {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  if (options.urls.empty()) return nullptr;
  for (size_t i = 0; i < options.urls.size(); ++i) {
    if (!IsHttpUrl(options.urls[i])) {
      return fail("webhook URL " + WebhookUrlLabel(static_cast<int>(i) + 1, options.urls[i]) +
                  " is not http:// or https://");
    }
  }
  if (!CurlLibrary::Instance().Loaded()) return fail("webhooks need libcurl: " + CurlLibrary::Instance().Problem());
  if (!options.secret.empty() && !WebhookSigningProblem().empty()) {
    return fail("webhook signatures need libcrypto: " + WebhookSigningProblem());
  }
  return std::make_unique<WebhookSender>(options, events);
}

}  // namespace liverec
