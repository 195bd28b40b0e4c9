#pragma once
// The routes of the HTTP API and the page, independent of the server library:
// a request in, an answer out. Each route maps a request to one call of the
// store or the service and the JSON it returns; the checks that guard them
// (token, same origin, Host) run first, in one place, for every route.
//
//   GET    /                          the web page (no token: it asks for one)
//   GET    /metrics                   Prometheus text
//   GET    /api/rooms                 every room
//   POST   /api/rooms                 add a room: 201, or 200 when its link was there
//   DELETE /api/rooms/{id}            remove a room (its recordings stay)
//   POST   /api/rooms/{id}/stop       end the room's current recording
//   GET    /api/recordings[?room=ID]  the history, newest first
//   GET    /api/recordings/{id}/file  the recording's file, with Range
//   GET    /api/nodes                 the nodes that serve the store
//   GET    /api/events                the event stream (the server library serves it)
//
// Errors are {"error": "..."} with 400, 401, 403, 404, 405, 413 or 500. No part of
// a request's path or query reaches the file system: a file is opened only by
// the name the recordings table holds for an id.
//
// GET /api/rooms is answered from the rooms array made last, while the store's
// Revision says no room changed since (many clients polling a long list cost one
// reading of the store each, not one each); a store that cannot tell is read
// every time.
//
// Threads: Answer may run on several of the server's threads at once; the store
// and the service guard themselves; cacheMutex_ guards the rooms array kept.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/unique_fd.h"
#include "service/service_control.h"
#include "store/store.h"

namespace liverec {

inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

struct HttpRequest {
  std::string method;                         // "GET", "POST", ...
  std::string path;                           // percent-decoded, without the query
  std::map<std::string, std::string> query;   // decoded; the first value of each name
  std::map<std::string, std::string> headers; // names in lower case; the first of each
  std::string body;

  // The header's value, "" when absent.
  std::string Header(const std::string& lowerCaseName) const;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  // Shared, so that a text the routes keep (the rooms array) goes out without a
  // copy; nullptr: no body.
  std::shared_ptr<const std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A file's bytes instead of `body`: `fileLength` bytes from `fileOffset`.
  UniqueFd file;
  std::uint64_t fileOffset = 0;
  std::uint64_t fileLength = 0;
  // The server answers with the event stream instead of `body`.
  bool eventStream = false;

  // The body's text ("" without one).
  const std::string& Text() const;
};

// {"error": message} with `status`.
HttpAnswer ErrorAnswer(int status, const std::string& message);

struct HttpAccess {
  std::string token;             // "" : no login (a loopback service)
};

class HttpRoutes {
 public:
  HttpRoutes(Store& store, ServiceControl& control, HttpAccess access);
  HttpAnswer Answer(const HttpRequest& request) const;

  struct Route;  // one row of the route table (http_routes.cpp)

 private:
  HttpAnswer Guard(const HttpRequest& request, const Route& route) const;

  HttpAnswer Rooms() const;
  HttpAnswer AddRoom(const HttpRequest& request) const;
  HttpAnswer RemoveRoom(StoreId id) const;
  HttpAnswer StopRoom(StoreId id) const;
  HttpAnswer Recordings(const HttpRequest& request) const;
  HttpAnswer Nodes() const;
  HttpAnswer RecordingFile(const HttpRequest& request, StoreId id) const;
  HttpAnswer Metrics() const;
  HttpAnswer Page() const;

  Store& store_;
  ServiceControl& control_;
  const HttpAccess access_;

  // The rooms array last made, shared with the answers that still send it, and
  // the store's revision it was read at. Guarded by cacheMutex_.
  struct RoomsCache {
    std::optional<RoomsRevision> revision;
    std::shared_ptr<const std::string> json;
  };
  mutable std::mutex cacheMutex_;
  mutable RoomsCache roomsCache_;
};

}  // namespace liverec
