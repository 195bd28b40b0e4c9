#pragma once
// The faces of `liverec serve` beside its recordings: the HTTP API with its web
// page and event stream (service/http_service.h) and the webhooks
// (service/webhooks.h), both fed with the service's events through one event hub
// (service/event_hub.h). serve_command.cpp knows them only through this seam.
//
// Threads: made, started and destroyed on serve's main thread; Publish from any
// thread (the supervisor's writer), never blocking.

#include <memory>
#include <string>

#include "cli/settings.h"
#include "service/service_control.h"
#include "store/store.h"

namespace liverec {

class ServiceFaces {
 public:
  // Stops them: no request is answered and no webhook sent after this returns
  // (within the webhooks' 2 s).
  virtual ~ServiceFaces() = default;
  // Hands one event object to every face.
  virtual void Publish(const std::string& json) = 0;
  // Starts them on `settings` (listen, token-file, webhook, webhook-secret),
  // serving `store` and `control`, which must outlive them. False, with a
  // one-line reason in `error`, when the API cannot serve where it is asked to.
  virtual bool Start(const Settings& settings, Store& store, ServiceControl& control, std::string* error) = 0;
  // What serve says it serves, for its start-up line ("" : nothing).
  virtual std::string Description() const = 0;
};

std::unique_ptr<ServiceFaces> MakeServiceFaces();

}  // namespace liverec
