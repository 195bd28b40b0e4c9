/*
 * Converts room states to and from the names the store writes, and checks a share link before
 * AddRoom stores it.
 */
#include "store/store.h"

#include <string>

namespace liverec {

std::string_view RoomStateName(RoomState state) {
  switch (state) {
    case RoomState::kWaiting:
      return "waiting";
    case RoomState::kRecording:
      return "recording";
    case RoomState::kReconnecting:
      return "reconnecting";
    case RoomState::kStopped:
      return "stopped";
    case RoomState::kFailed:
      return "failed";
    case RoomState::kWaitingForSlot:
      return "waiting_for_slot";
  }
  // Reached only for a value outside the enumerators, such as a cast integer; it reads as
  // "waiting".
  return "waiting";
}

std::optional<RoomState> RoomStateFromName(std::string_view name) {
  // Searches through RoomStateName, so the two directions cannot disagree; an unknown name, ""
  // included, gives nullopt.
  for (const RoomState state : {RoomState::kWaiting, RoomState::kRecording, RoomState::kReconnecting,
                                RoomState::kStopped, RoomState::kFailed, RoomState::kWaitingForSlot}) {
    if (RoomStateName(state) == name) return state;
  }
  return std::nullopt;
}

std::string RoomLinkProblem(std::string_view link) {
  if (link.empty()) return "a room needs a share link";
  for (const char c : link) {
    const auto byte = static_cast<unsigned char>(c);
    // Space and the bytes 0x00 to 0x1F fall under the first test, DEL under the second; bytes from
    // 0x80, as in UTF-8, pass.
    if (byte <= ' ' || byte == 0x7F) return "a share link holds no spaces or control characters";
  }
  return {};
}

}  // namespace liverec
