#pragma once
// Share-link resolution: a share link is resolved to the pull URL of its live
// stream through three web requests.
//
// Threads: everything here runs on the calling thread and blocks it for the three
// requests (on the UI thread, pending UI events are processed while it waits).

#include <string>

namespace liverec {

// Host of the platform's room-information interface, used when no other is set.
inline constexpr char kDefaultRoomInfoHost[] = "webcast.live-platform.example";

// Replaces the room-information host (command-line option --api-host). Call during
// start-up, before any resolution; an empty host restores the default.
void SetRoomInfoHost(const std::string& host);
const std::string& RoomInfoHost();

// "https://" + host + "/webcast/room/reflow/info/?room_id=" + roomId + "&live_id=1".
std::string RoomInfoUrl(const std::string& roomId);

// Resolves a share link (code page 936 text, used as given) to the pull URL at
// "data.room.stream_url.rtmp_pull_url" of the room-information answer, or "" when
// none was found. `isLive` receives false when the share page holds "直播已结束".
// All three requests are made on every call; a failed request just yields an empty
// text further along.
std::string ResolveStreamUrl(const std::string& shareLink, bool* isLive);

// What a resolution means for the submit: an ended live wins over a pull URL.
enum class Resolution { kLive, kEnded, kNoStreamUrl };
Resolution JudgeResolution(bool isLive, const std::string& streamUrl);

// The message shown for a resolution that starts nothing ("直播已结束." or
// "无法获取推流地址."); empty for kLive.
std::string ResolutionMessage(Resolution resolution);

}  // namespace liverec
