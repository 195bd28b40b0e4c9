#include "cli/serve_faces.h"

#include "platform/log.h"

namespace liverec {
namespace {

// This build carries the recording side of serve only: the events go nowhere,
// and neither an HTTP API nor webhooks are started. The full build replaces this
// file with the faces on service/http_service.h and service/webhooks.h.
class RecordingOnlyFaces : public ServiceFaces {
 public:
  void Publish(const std::string&) override {}
  bool Start(const Settings& settings, Store&, ServiceControl&, std::string*) override {
    if (!settings.webhooks.empty()) Log(LogLevel::kWarning, "service", "this build sends no webhooks");
    Log(LogLevel::kInfo, "service", "this build serves no HTTP API");
    return true;
  }
  std::string Description() const override { return {}; }
};

}  // namespace

std::unique_ptr<ServiceFaces> MakeServiceFaces() { return std::make_unique<RecordingOnlyFaces>(); }

}  // namespace liverec
