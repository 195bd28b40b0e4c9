#pragma once
// Whether a room is live now, for the tasks that reconnect or wait: the share
// link resolved again (the same three requests as a submit) and judged.
//
// Threads: any thread; blocks for the three requests (each bounded, and cut short
// by the web requests' cancel flag).

#include <string>

#include "shell/resolve.h"

namespace liverec {

struct RoomCheck {
  Resolution resolution = Resolution::kCancelled;
  RoomFacts room;         // what the resolution learnt of the room (any outcome)
  std::string streamUrl;  // kLive: the pull URL (code page 936)
  std::string why;        // otherwise: why it is not live, UTF-8 with control
                          // characters escaped: "the live has ended", "no pull URL
                          // (room information: 200 OK, no pull URL)", "cancelled"
};

// Judges a resolution that has been made.
RoomCheck RoomCheckOf(const ResolveResult& result);

// Resolves `shareLink` (code page 936) and judges it.
RoomCheck CheckRoom(const std::string& shareLink);
// The same for a room checker: with what the calling thread keeps between
// resolutions, and no room information asked for when the share page says that
// the live has ended (ResolveDepth::kStopWhenEnded: the room's title is not read
// then).
RoomCheck CheckRoom(const std::string& shareLink, ResolveSession& session);

}  // namespace liverec
