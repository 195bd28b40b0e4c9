/*
 * Builds the JSON texts of rooms, recordings and nodes with JsonLine objects and JsonArray lists.
 * The store's unset values (an empty text, a number not above zero, an empty optional) become
 * null, and each millisecond time becomes an ISO 8601 UTC text through IsoTimeUtc. The array
 * writers call the single-object writers in the order given.
 */
#include "store/store_json.h"

#include <cstdio>
#include <ctime>

#include "platform/json_line.h"

namespace liverec {
namespace {

// Texts that are "" while unknown or unset are null.
JsonLine& TextOrNull(JsonLine& object, std::string_view key, std::string_view text) {
  return text.empty() ? object.Null(key) : object.Text(key, text);
}

JsonLine& NumberOrNull(JsonLine& object, std::string_view key, double value) {
  // Zero and negative values both mean unset and print as null; a positive value is passed to
  // Number with the argument 3.
  return value > 0 ? object.Number(key, value, 3) : object.Null(key);
}

std::string OptionsJson(const RoomOptions& options) {
  JsonLine object;
  TextOrNull(object, "name", options.nameTemplate);
  TextOrNull(object, "output", options.outputDirectory);
  NumberOrNull(object, "split_time", options.splitSeconds);
  NumberOrNull(object, "split_size", options.splitMegabytes);
  // true prints "mp4", false prints "none", and an unset choice prints null.
  if (options.remuxMp4) {
    object.Text("remux", *options.remuxMp4 ? "mp4" : "none");
  } else {
    object.Null("remux");
  }
  NumberOrNull(object, "stall_timeout", options.stallTimeoutSeconds);
  return object.Finish();
}

}  // namespace

std::string IsoTimeUtc(std::int64_t unixMs) {
  // Whole seconds rounded down, so that a time before 1970 keeps a positive
  // millisecond part.
  std::int64_t seconds = unixMs / 1000;
  // For -1 ms, division truncates toward zero to give seconds 0 and millis -1; the correction
  // makes them -1 and 999, printed "1969-12-31T23:59:59.999Z".
  std::int64_t millis = unixMs % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // When gmtime_r cannot convert the seconds, the epoch text is returned.
  if (gmtime_r(&time, &parts) == nullptr) return "1970-01-01T00:00:00.000Z";
  char text[64];
  // snprintf cuts the text at the buffer's size rather than writing past it.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

std::string RoomJson(const Room& room) {
  JsonLine object;
  object.Integer("id", room.id).Text("link", room.link).Bool("monitored", room.monitored);
  object.Text("state", RoomStateName(room.state));
  TextOrNull(object, "title", room.title);
  TextOrNull(object, "room_id", room.roomId);
  if (room.lastLiveMs) {
    object.Text("last_live", IsoTimeUtc(*room.lastLiveMs));
  } else {
    object.Null("last_live");
  }
  object.Text("added", IsoTimeUtc(room.addedMs));
  // The options object is built whole by OptionsJson and passed in as finished JSON text.
  object.Json("options", OptionsJson(room.options));
  TextOrNull(object, "node", room.node);
  return object.Finish();
}

std::string RecordingJson(const RecordingEntry& recording) {
  JsonLine object;
  object.Integer("id", recording.id).Integer("room", recording.room).Text("file", recording.file);
  object.Text("started", IsoTimeUtc(recording.startedMs));
  if (recording.endedMs) {
    object.Text("ended", IsoTimeUtc(*recording.endedMs));
  } else {
    object.Null("ended");
  }
  object.Integer("bytes", recording.bytes).Number("seconds", recording.seconds, 3);
  // The reason is printed only once endedMs is set, so a running recording shows null whatever
  // reason holds.
  TextOrNull(object, "reason", recording.endedMs ? std::string_view(recording.reason) : std::string_view());
  TextOrNull(object, "mp4", recording.mp4);
  TextOrNull(object, "node", recording.node);
  return object.Finish();
}

std::string NodeJson(const NodeInfo& node) {
  JsonLine object;
  object.Text("name", node.name).Text("heartbeat", IsoTimeUtc(node.heartbeatMs)).Integer("capacity", node.capacity);
  object.Integer("recordings", node.recordings).Integer("rooms", node.rooms).Bool("alive", node.alive);
  return object.Finish();
}

std::string NodesJson(std::span<const NodeInfo> nodes) {
  JsonArray array;
  for (const NodeInfo& node : nodes) array.Add(NodeJson(node));
  return std::move(array).Finish();
}

std::string RoomsJson(std::span<const Room> rooms) {
  JsonArray array;
  for (const Room& room : rooms) array.Add(RoomJson(room));
  return std::move(array).Finish();
}

std::string RecordingsJson(std::span<const RecordingEntry> recordings) {
  JsonArray array;
  for (const RecordingEntry& recording : recordings) array.Add(RecordingJson(recording));
  return std::move(array).Finish();
}

}  // namespace liverec
