#pragma once
// Stand-in for store/store_json.h (the one writer of the room and recording
// objects, coming with the store) so that the HTTP service builds and is tested
// before it lands: delete this file then, and call RoomJson, RecordingJson and
// RoomStateName from the store instead of these.

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_line.h"
#include "store/store.h"

namespace liverec::stand_in {

inline std::string_view StateName(RoomState state) {
  switch (state) {
    case RoomState::kWaiting: return "waiting";
    case RoomState::kRecording: return "recording";
    case RoomState::kReconnecting: return "reconnecting";
    case RoomState::kStopped: return "stopped";
    case RoomState::kFailed: return "failed";
  }
  return "waiting";
}

inline std::string Number(double value) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

inline std::string RoomJson(const Room& room) {
  const RoomOptions& o = room.options;
  std::string remux = o.remuxMp4.has_value() ? (*o.remuxMp4 ? "\"mp4\"" : "\"none\"") : "null";
  return "{\"id\":" + std::to_string(room.id) + ",\"link\":" + JsonString(room.link) +
         ",\"monitored\":" + (room.monitored ? "true" : "false") + ",\"state\":\"" +
         std::string(StateName(room.state)) + "\",\"title\":" + JsonString(room.title) +
         ",\"room_id\":" + JsonString(room.roomId) + ",\"last_live\":" +
         (room.lastLiveMs ? std::to_string(*room.lastLiveMs) : "null") + ",\"added\":" +
         std::to_string(room.addedMs) + ",\"name\":" + JsonString(o.nameTemplate) +
         ",\"output\":" + JsonString(o.outputDirectory) + ",\"split_time\":" + Number(o.splitSeconds) +
         ",\"split_size\":" + Number(o.splitMegabytes) + ",\"remux\":" + remux +
         ",\"stall_timeout\":" + Number(o.stallTimeoutSeconds) + "}";
}

inline std::string RecordingJson(const RecordingEntry& r) {
  return "{\"id\":" + std::to_string(r.id) + ",\"room\":" + std::to_string(r.room) +
         ",\"file\":" + JsonString(r.file) + ",\"started\":" + std::to_string(r.startedMs) +
         ",\"ended\":" + (r.endedMs ? std::to_string(*r.endedMs) : "null") +
         ",\"bytes\":" + std::to_string(r.bytes) + ",\"seconds\":" + Number(r.seconds) +
         ",\"reason\":" + (r.reason.empty() ? "null" : JsonString(r.reason)) +
         ",\"mp4\":" + (r.mp4.empty() ? "null" : JsonString(r.mp4)) + "}";
}

template <typename Item, typename Writer>
std::string JsonArray(const std::vector<Item>& items, Writer writer) {
  std::string out = "[";
  for (const Item& item : items) {
    if (out.size() > 1) out += ',';
    out += writer(item);
  }
  return out + "]";
}

inline std::string RoomsJson(const std::vector<Room>& rooms) { return JsonArray(rooms, RoomJson); }
inline std::string RecordingsJson(const std::vector<RecordingEntry>& recordings) {
  return JsonArray(recordings, RecordingJson);
}

}  // namespace liverec::stand_in
