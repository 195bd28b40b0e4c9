#include "cli/serve_faces.h"

#include "service/event_hub.h"
#include "service/http_service.h"
#include "service/webhooks.h"

namespace liverec {
namespace {

// The HTTP API and the webhooks, fed from one event hub. The members are
// destroyed in reverse order: the HTTP service first (no request is answered
// after it), then the webhooks (within their 2 s), the hub last.
class HttpAndWebhookFaces : public ServiceFaces {
 public:
  void Publish(const std::string& json) override { hub_.Publish(json); }

  bool Start(const Settings& settings, Store& store, ServiceControl& control, std::string* error) override {
    WebhookOptions hooks;
    hooks.urls = settings.webhooks;
    hooks.secret = settings.webhookSecret;
    std::string why;
    webhooks_ = Webhooks::Start(hooks, hub_, &why);
    if (!why.empty()) {
      *error = why;
      return false;
    }
    http_ = HttpService::Start({settings.listen, settings.tokenFile}, store, control, hub_, error);
    return http_ != nullptr;
  }

  std::string Description() const override {
    return http_ != nullptr ? "the API and the web page on http://" + http_->Address() + "/" : "";
  }

 private:
  EventHub hub_;
  std::unique_ptr<Webhooks> webhooks_;  // nullptr: no webhook is set
  std::unique_ptr<HttpService> http_;
};

}  // namespace

std::unique_ptr<ServiceFaces> MakeServiceFaces() { return std::make_unique<HttpAndWebhookFaces>(); }

}  // namespace liverec
