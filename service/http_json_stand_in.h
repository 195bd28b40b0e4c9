/*
 * Builds the JSON objects for rooms and recordings, and arrays of them, as hand-joined strings.
 * Texts go through JsonString, and an empty text or a non-positive amount becomes null. Times are
 * written as ISO 8601 UTC with milliseconds, and a room's options sit in a nested object. Number
 * prints at most three decimals with the trailing zeros removed. Every function is inline and
 * keeps no state.
 */
#pragma once
// Stand-in for store/store_json.h (the one writer of the room and recording
// objects, coming with the store; the same objects: options nested, unknown
// texts null, times in ISO 8601 UTC) so that the HTTP service builds and is
// tested before it lands: delete this file then, include store/store_json.h,
// drop the `stand_in::` prefixes and call RoomStateName for StateName.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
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
  // Reached only for a value outside the enumerators, which is then written as waiting.
  return "waiting";
}

inline std::string Number(double value) {
  // JSON has no NaN or infinity, so a non-finite value prints as 0.
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // Trimming example: 1.5 prints as 1.500 and becomes 1.5; 2.0 prints as 2.000, loses its zeros
  // and then its bare point, giving 2.
  if (out.back() == '.') out.pop_back();
  return out;
}

inline std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }
// Zero and negatives become null, so an amount of 0 reads as unset.
inline std::string NumberOrNull(double value) { return value > 0 ? Number(value) : "null"; }

// "2026-12-13T07:11:38.123Z"
inline std::string IsoTimeUtc(std::int64_t unixMs) {
  std::int64_t seconds = unixMs / 1000;
  std::int64_t millis = unixMs % 1000;
  // Division truncates toward zero, so a time before the epoch gives negative millis: -1 ms
  // becomes seconds -1 and millis 999, the last millisecond before the epoch.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

inline std::string RoomJson(const Room& room) {
  const RoomOptions& o = room.options;
  // An unset remuxMp4 writes null; true writes "mp4" and false writes "none".
  const std::string remux = o.remuxMp4.has_value() ? (*o.remuxMp4 ? "\"mp4\"" : "\"none\"") : "null";
  return "{\"id\":" + std::to_string(room.id) + ",\"link\":" + JsonString(room.link) +
         ",\"monitored\":" + (room.monitored ? "true" : "false") + ",\"state\":\"" +
         std::string(StateName(room.state)) + "\",\"title\":" + TextOrNull(room.title) +
         ",\"room_id\":" + TextOrNull(room.roomId) + ",\"last_live\":" +
         (room.lastLiveMs ? "\"" + IsoTimeUtc(*room.lastLiveMs) + "\"" : "null") + ",\"added\":\"" +
         IsoTimeUtc(room.addedMs) + "\",\"options\":{\"name\":" + TextOrNull(o.nameTemplate) +
         ",\"output\":" + TextOrNull(o.outputDirectory) + ",\"split_time\":" + NumberOrNull(o.splitSeconds) +
         ",\"split_size\":" + NumberOrNull(o.splitMegabytes) + ",\"remux\":" + remux +
         ",\"stall_timeout\":" + NumberOrNull(o.stallTimeoutSeconds) + "}}";
}

inline std::string RecordingJson(const RecordingEntry& r) {
  // reason is written only once endedMs is set, so a recording still running has null for both
  // ended and reason.
  return "{\"id\":" + std::to_string(r.id) + ",\"room\":" + std::to_string(r.room) +
         ",\"file\":" + JsonString(r.file) + ",\"started\":\"" + IsoTimeUtc(r.startedMs) +
         "\",\"ended\":" + (r.endedMs ? "\"" + IsoTimeUtc(*r.endedMs) + "\"" : "null") +
         ",\"bytes\":" + std::to_string(r.bytes) + ",\"seconds\":" + Number(r.seconds) +
         ",\"reason\":" + (r.endedMs ? TextOrNull(r.reason) : "null") + ",\"mp4\":" + TextOrNull(r.mp4) + "}";
}

template <typename Item, typename Writer>
std::string JsonArray(const std::vector<Item>& items, Writer writer) {
  std::string out = "[";
  for (const Item& item : items) {
    // A comma goes before every item but the first, which is found by the output still being just
    // "["; each writer returns a non-empty object.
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
