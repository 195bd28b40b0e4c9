#pragma once
// The HTTP API and the web page of `liverec serve`: the routes under /api, the
// event stream, /metrics and the page at /, served with libmicrohttpd (opened at
// run time, so that no other command loads it).
//
// Threads: Start and the destructor on the thread that runs the service; the
// server's own threads answer requests, reading the store and calling the
// ServiceControl, both of which guard themselves.

#include <memory>
#include <string>

#include "service/event_hub.h"
#include "service/service_control.h"
#include "store/store.h"

namespace liverec {

struct HttpOptions {
  std::string listen = "127.0.0.1:8423";  // ADDR:PORT (an IPv6 address in brackets)
  std::string tokenFile;                  // required when `listen` is not a loopback address
};

class HttpService {
 public:
  // Serves until destroyed. nullptr, with a one-line reason in `error`, when it
  // cannot: a bad address, one that is taken, a missing or empty token file, no
  // token file for an address other than loopback, libmicrohttpd missing.
  // `store`, `control` and `events` must outlive the object.
  static std::unique_ptr<HttpService> Start(const HttpOptions& options, Store& store, ServiceControl& control,
                                            EventHub& events, std::string* error);
  virtual ~HttpService() = default;
  // The address it listens on, with the port it got (useful with port 0).
  virtual std::string Address() const = 0;
};

}  // namespace liverec
