#pragma once
// The body of POST /api/rooms: {"link": ..., and optional "name", "output",
// "split_time", "split_size", "remux", "stall_timeout"} read into the room's link
// and options, each checked as the command line checks its own (a name template
// with an unknown placeholder, a relative output folder, a negative split are
// refused). A member that is absent or null keeps the run's setting; an unknown
// member is refused, so that a misspelt option never passes silently. Pure.

#include <optional>
#include <string>

#include "service/request_json.h"
#include "store/store.h"

namespace liverec {

struct RoomRequest {
  std::string link;
  RoomOptions options;
};

// nullopt with the reason in `error` when the body asks for something invalid.
std::optional<RoomRequest> ReadRoomRequest(const JsonValue& body, std::string* error);

}  // namespace liverec
