#pragma once
// Share-link resolution: a share link is resolved to the pull URL of its live
// stream through three web requests.
//
// Threads: everything here runs on the calling thread and blocks it for the three
// requests (on the UI thread, pending UI events are processed while it waits).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http/web_connections.h"

namespace liverec {

class JsonObject;

// Host of the platform's room-information interface, used when no other is set.
inline constexpr char kDefaultRoomInfoHost[] = "webcast.live-platform.example";

// Replaces the room-information host (command-line option --api-host). Call during
// start-up, before any resolution; an empty host restores the default.
void SetRoomInfoHost(const std::string& host);
const std::string& RoomInfoHost();

// "https://" + host + "/webcast/room/reflow/info/?room_id=" + roomId + "&live_id=1".
std::string RoomInfoUrl(const std::string& roomId);

// The three requests of a resolution, in the order they are made.
enum class ResolveStep { kShareLink, kSharePage, kRoomInformation };

// What went wrong at a step.
enum class ResolveProblem {
  kRequestFailed,  // the web request failed: `status` is its numbered failure text
  kNoRoomId,       // share link: its answer holds no 19-digit room id
  kNotJson,        // room information: the answer is no JSON
  kNoPullUrl,      // room information: the JSON has no data.room.stream_url.rtmp_pull_url
};

struct ResolveFailure {
  ResolveStep step = ResolveStep::kShareLink;
  ResolveProblem problem = ResolveProblem::kRequestFailed;
  std::string status;  // the request's status text (code page 936): "200 OK", "404 Not
                       // Found", or the failure text ("712 服务器未响应!")
};

// The failure as one line for the user: UTF-8, control characters from the
// network escaped, e.g. "room information: 712 服务器未响应!" or
// "room information: 200 OK, no pull URL".
std::string ResolveFailureText(const ResolveFailure& failure);

// What a resolution learnt of the share link's room: the store keeps it, and
// recording files are named with it ({room}, {title}).
struct RoomFacts {
  std::string id;     // the 19-digit room id, "" when the share link gave none
  std::string title;  // UTF-8, at most kMaxTitleBytes; "" when the room information had none
};

// A title holds far less; a hostile answer's title is not kept whole.
inline constexpr std::size_t kMaxTitleBytes = 1024;

struct ResolveResult {
  RoomFacts room;
  std::string streamUrl;  // the pull URL (code page 936), "" when none was found
  bool isLive = true;     // false when the share page holds "直播已结束"
  // Why `streamUrl` is empty: the share link's failure when it gave no room id,
  // else the room information's. nullopt when a pull URL was found.
  std::optional<ResolveFailure> failure;
  // WebRequestsCancelled() was set by the end: the requests were cut short.
  bool cancelled = false;
};

// What a thread keeps from one resolution to the next when it resolves many
// links (a room check worker): the connections and TLS sessions of its web
// requests, so that a request to a host already met takes up its connection,
// and the script engine that reads the room information, started once instead
// of for every resolution (each answer replaces the document of the one before).
// Belongs to the thread that made it, which uses it one resolution at a time and
// releases it.
class ResolveSession {
 public:
  ResolveSession();
  ~ResolveSession();
  ResolveSession(const ResolveSession&) = delete;
  ResolveSession& operator=(const ResolveSession&) = delete;

  WebConnections& Connections() { return connections_; }
  // The room information's document engine, started at the first call (and again
  // after an engine that failed to start).
  JsonObject& RoomInformation();

 private:
  WebConnections connections_;
  std::unique_ptr<JsonObject> roomInformation_;
};

// Resolves a share link (code page 936 text, used as given). All three requests are
// made on every call; a failed request just yields an empty text further along.
// Each request is logged at debug level (component "http"), each failed step at
// warning level (component "resolve").
ResolveResult ResolveShareLink(const std::string& shareLink);
// How far a resolution goes when the share page says that the live has ended.
enum class ResolveDepth {
  kAllRequests,    // all three requests, whatever the share page says
  kStopWhenEnded,  // no room information: it only matters for a live (its pull
                   // URL, and the title that names its files)
};

// The same with what `session` keeps from the calling thread's earlier
// resolutions (a room checker's, which checks many rooms on the same hosts one
// after another), going as far as `depth` says. A resolution that stops at an
// ended share page has the room id but no title.
ResolveResult ResolveShareLink(const std::string& shareLink, ResolveSession& session,
                               ResolveDepth depth = ResolveDepth::kAllRequests);

// ResolveShareLink's pull URL, with `isLive` (when not null) receiving its isLive.
std::string ResolveStreamUrl(const std::string& shareLink, bool* isLive);

// What a resolution means for the submit: a cancel wins, then an ended live, then
// a missing pull URL.
enum class Resolution { kLive, kEnded, kNoStreamUrl, kCancelled };
Resolution JudgeResolution(const ResolveResult& result);

// The message shown for a resolution that starts nothing ("直播已结束." or
// "无法获取推流地址."); empty for kLive and kCancelled, which show none.
std::string ResolutionMessage(Resolution resolution);

// The command line's form of the message: for a missing pull URL followed by its
// cause, "无法获取推流地址. (room information: 712 服务器未响应!)". Code page 936 like
// the message; control characters of the cause are escaped.
std::string ResolutionMessageWithCause(Resolution resolution, const ResolveResult& result);

}  // namespace liverec
