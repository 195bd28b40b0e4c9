#include "shell/resolve.h"

#include "http/web_request.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/text_routines.h"
#include "script/json_object.h"
#include "script/regex_object.h"

namespace liverec {
namespace {

// Set during start-up, before any thread that resolves links exists; read-only after.
std::string roomInfoHost = kDefaultRoomInfoHost;

// Texts in code page 936.
constexpr char kEndedMarker[] = "\xD6\xB1\xB2\xA5\xD2\xD1\xBD\xE1\xCA\xF8";  // 直播已结束
constexpr char kEndedMessage[] = "\xD6\xB1\xB2\xA5\xD2\xD1\xBD\xE1\xCA\xF8.";  // 直播已结束.
constexpr char kNoStreamUrlMessage[] =  // 无法获取推流地址.
    "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xCD\xC6\xC1\xF7\xB5\xD8\xD6\xB7.";
constexpr char kPullUrlPath[] = "data.room.stream_url.rtmp_pull_url";

}  // namespace

void SetRoomInfoHost(const std::string& host) {
  roomInfoHost = host.empty() ? std::string(kDefaultRoomInfoHost) : host;
}

const std::string& RoomInfoHost() { return roomInfoHost; }

std::string RoomInfoUrl(const std::string& roomId) {
  return "https://" + roomInfoHost + "/webcast/room/reflow/info/?room_id=" + roomId + "&live_id=1";
}

std::string ResolveStreamUrl(const std::string& shareLink, bool* isLive) {
  RegexObject regex;
  JsonObject json;

  // The share link answers with a redirect page: the room id is its first run of
  // 19 digits, the share page the text between its first two double quotes.
  std::string text = WebRequest(shareLink, 0, {}, nullptr, nullptr, {}, nullptr, /*noRedirect=*/true);
  regex.Search("(\\d{19})", text);
  const std::string sharePage = TextBetween(text, "\"", "\"");

  text = WebRequest(sharePage);
  const bool live = FindText(text, kEndedMarker) == -1;
  if (isLive != nullptr) *isLive = live;

  const std::string roomId = regex.SubMatchText(1, 1);
  text = Utf8ToAnsi(WebRequest(RoomInfoUrl(roomId), 0, {}, nullptr, nullptr, {}, nullptr,
                               /*noRedirect=*/true));
  json.Parse(text);
  return json.GetText(kPullUrlPath);
}

Resolution JudgeResolution(bool isLive, const std::string& streamUrl) {
  if (!isLive) return Resolution::kEnded;
  if (streamUrl.empty()) return Resolution::kNoStreamUrl;
  return Resolution::kLive;
}

std::string ResolutionMessage(Resolution resolution) {
  switch (resolution) {
    case Resolution::kLive:
      return {};
    case Resolution::kEnded:
      return kEndedMessage;
    case Resolution::kNoStreamUrl:
      return kNoStreamUrlMessage;
  }
  return {};
}

}  // namespace liverec
