/*
 * Turns a resolution into a RoomCheck. The judged outcome and the room facts are copied every
 * time, the pull URL only for a live, and otherwise a reason.
 */
#include "shell/room_check.h"

namespace liverec {

RoomCheck RoomCheckOf(const ResolveResult& result) {
  RoomCheck check;
  check.resolution = JudgeResolution(result);
  check.room = result.room;
  switch (check.resolution) {
    case Resolution::kLive:
      check.streamUrl = result.streamUrl;
      break;
    case Resolution::kEnded:
      check.why = "the live has ended";
      break;
    case Resolution::kNoStreamUrl:
      check.why = "no pull URL";
      // Without a recorded failure the reason stays the bare "no pull URL".
      if (result.failure) check.why += " (" + ResolveFailureText(*result.failure) + ")";
      break;
    case Resolution::kCancelled:
      check.why = "cancelled";
      break;
  }
  return check;
}

RoomCheck CheckRoom(const std::string& shareLink) { return RoomCheckOf(ResolveShareLink(shareLink)); }

RoomCheck CheckRoom(const std::string& shareLink, ResolveSession& session) {
  // Skips the room information when the share page says the live has ended, so such a check has no
  // title.
  return RoomCheckOf(ResolveShareLink(shareLink, session, ResolveDepth::kStopWhenEnded));
}

}  // namespace liverec
