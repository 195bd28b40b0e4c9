#pragma once
// The one writer of the room and recording objects that `rooms list --json`,
// `recordings --json` and the HTTP API print (platform/json_line.h makes the
// JSON). Pure; any thread.
//
// A room: {"id", "link", "monitored", "state", "title", "room_id", "last_live",
// "added", "options": {"name", "output", "split_time", "split_size", "remux",
// "stall_timeout"}, "node"}; title, room_id and last_live are null while unknown, each
// option null while unset (the recording program's setting applies); remux is
// "mp4" or "none".
// A recording: {"id", "room", "file", "started", "ended", "bytes", "seconds",
// "reason", "mp4", "node"}; ended and reason are null while it runs, mp4 null when
// none. A room's "node" is the node that holds it now, a recording's the node
// that wrote it; null for none.
// A node: {"name", "heartbeat", "capacity", "recordings", "rooms", "alive"}.
// Times are ISO 8601 UTC texts with milliseconds: "2026-12-13T07:11:38.123Z".

#include <cstdint>
#include <span>
#include <string>

#include "store/cluster_store.h"
#include "store/store.h"

namespace liverec {

std::string IsoTimeUtc(std::int64_t unixMs);

std::string RoomJson(const Room& room);
std::string RecordingJson(const RecordingEntry& recording);
std::string NodeJson(const NodeInfo& node);

// JSON arrays of the objects above, in the order given.
std::string RoomsJson(std::span<const Room> rooms);
std::string RecordingsJson(std::span<const RecordingEntry> recordings);
std::string NodesJson(std::span<const NodeInfo> nodes);

}  // namespace liverec
