#pragma once
// What the HTTP API asks of the running service (`liverec serve`) beyond reading
// the store: changes to the rooms, which the service both writes into the store
// and carries out on the recordings, and the figures for /metrics.
//
// Threads: any thread (the HTTP server's); the service guards its own state.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "store/store.h"

namespace liverec {

struct ServiceMetrics {
  int recordingsRunning = 0;
  std::map<RoomState, int> roomsByState;          // every room of the store
  std::int64_t bytesWritten = 0;                  // since the service started
  std::int64_t reconnects = 0;
  std::int64_t filesWritten = 0;                  // files that have ended
  std::map<std::string, std::int64_t> failures;   // by the events' reason
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Adds a monitored room (or finds the link's room); it is watched from now on.
  virtual StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) = 0;
  // Ends the room's recording and its monitoring and removes it from the store;
  // its recordings stay in the history. false: no such room.
  virtual StoreResult<bool> RemoveRoom(StoreId id) = 0;
  // Ends the room's current recording; the room stays monitored and records
  // again at its next live, not this one. false: no such room.
  virtual StoreResult<bool> StopRoom(StoreId id) = 0;
  virtual ServiceMetrics Metrics() = 0;
};

}  // namespace liverec
