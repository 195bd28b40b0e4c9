#include "shell/resolve.h"

#include "http/web_cancel.h"
#include "http/web_request.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/text_routines.h"
#include "platform/utf8.h"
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
// Paths in the document's own name ("da."), which JsonObject takes as they are
// when they denote a value: one statement in the engine fewer for each read than
// a relative path (whose first word, "data", it would try as a name first).
constexpr char kPullUrlPath[] = "da.data.room.stream_url.rtmp_pull_url";
// JsonObject::ValueType of a JSON string.
constexpr int kJsonString = 6;
constexpr char kTitlePath[] = "da.data.room.title";

std::string_view StepName(ResolveStep step) {
  switch (step) {
    case ResolveStep::kShareLink:
      return "share link";
    case ResolveStep::kSharePage:
      return "share page";
    case ResolveStep::kRoomInformation:
      return "room information";
  }
  return "";
}

std::string_view ProblemText(ResolveProblem problem) {
  switch (problem) {
    case ResolveProblem::kRequestFailed:
      return "";
    case ResolveProblem::kNoRoomId:
      return "no room id";
    case ResolveProblem::kNotJson:
      return "the answer is no JSON";
    case ResolveProblem::kNoPullUrl:
      return "no pull URL";
  }
  return "";
}

// ResolveFailureText before escaping (the log escapes what it writes).
std::string FailureLine(const ResolveFailure& failure) {
  std::string line(StepName(failure.step));
  line += ":";
  if (!failure.status.empty()) line += " " + AnsiToUtf8(failure.status);
  const std::string_view problem = ProblemText(failure.problem);
  if (!problem.empty()) line += (failure.status.empty() ? " " : ", ") + std::string(problem);
  return line;
}

// What one request of the road gave: the body text and the status text.
struct Answer {
  std::string text;
  std::string status;
  bool failed() const { return WebRequestFailureOf(status).has_value(); }
};

// The requests of one resolution share `connections`: the share page and the room
// information are usually on the share link's host, and take up its connection.
Answer Request(const std::string& url, bool noRedirect, WebConnections& connections) {
  Answer answer;
  answer.text = WebRequest(url, 0, {}, nullptr, nullptr, {}, nullptr, noRedirect, {}, {}, {}, {}, {}, 0, nullptr,
                           &answer.status, nullptr, true, true, {}, true, &connections);
  return answer;
}

ResolveFailure NoteFailure(ResolveStep step, ResolveProblem problem, const std::string& status) {
  ResolveFailure failure{step, problem, status};
  Log(LogLevel::kWarning, "resolve", FailureLine(failure));
  return failure;
}

// The end of a resolution: whether it was cancelled, and the debug line.
ResolveResult Finished(ResolveResult result, const std::string& roomId) {
  result.cancelled = WebRequestsCancelled();
  if (LogEnabled(LogLevel::kDebug)) {
    Log(LogLevel::kDebug, "resolve",
        "room id " + roomId + (result.isLive ? ", live" : ", ended") + ", pull URL \"" +
            AnsiToUtf8(result.streamUrl) + "\"");
  }
  return result;
}

}  // namespace

void SetRoomInfoHost(const std::string& host) {
  roomInfoHost = host.empty() ? std::string(kDefaultRoomInfoHost) : host;
}

const std::string& RoomInfoHost() { return roomInfoHost; }

std::string RoomInfoUrl(const std::string& roomId) {
  return "https://" + roomInfoHost + "/webcast/room/reflow/info/?room_id=" + roomId + "&live_id=1";
}

std::string ResolveFailureText(const ResolveFailure& failure) {
  return EscapeControlCharacters(FailureLine(failure));
}

ResolveSession::ResolveSession() = default;
ResolveSession::~ResolveSession() = default;

JsonObject& ResolveSession::RoomInformation() {
  if (!roomInformation_ || roomInformation_->Engine().IsEmpty()) roomInformation_ = std::make_unique<JsonObject>();
  return *roomInformation_;
}

ResolveResult ResolveShareLink(const std::string& shareLink) {
  ResolveSession session;
  return ResolveShareLink(shareLink, session);
}

ResolveResult ResolveShareLink(const std::string& shareLink, ResolveSession& session, ResolveDepth depth) {
  WebConnections& connections = session.Connections();
  RegexObject regex;
  ResolveResult result;
  std::optional<ResolveFailure> shareLinkFailure;

  // The share link answers with a redirect page: the room id is its first run of
  // 19 digits, the share page the text between its first two double quotes.
  Answer answer = Request(shareLink, /*noRedirect=*/true, connections);
  regex.Search("(\\d{19})", answer.text);
  const std::string sharePage = TextBetween(answer.text, "\"", "\"");
  const std::string roomId = regex.SubMatchText(1, 1);
  if (answer.failed()) {
    shareLinkFailure = NoteFailure(ResolveStep::kShareLink, ResolveProblem::kRequestFailed, answer.status);
  } else if (roomId.empty()) {
    shareLinkFailure = NoteFailure(ResolveStep::kShareLink, ResolveProblem::kNoRoomId, answer.status);
  }

  answer = Request(sharePage, /*noRedirect=*/false, connections);
  result.isLive = FindText(answer.text, kEndedMarker) == -1;
  if (answer.failed()) NoteFailure(ResolveStep::kSharePage, ResolveProblem::kRequestFailed, answer.status);
  if (!result.isLive && depth == ResolveDepth::kStopWhenEnded) {
    result.room.id = roomId;
    return Finished(std::move(result), roomId);
  }

  // Each copy of a large answer is released once the next one exists: the body
  // once it is converted, the converted text once the engine holds the document.
  answer = Request(RoomInfoUrl(roomId), /*noRedirect=*/true, connections);
  std::string jsonText = Utf8ToAnsi(answer.text);
  answer.text = std::string();
  JsonObject& json = session.RoomInformation();
  const bool parsed = json.ParseInSameEngine(jsonText);
  jsonText = std::string();
  // Only a string is a pull URL: a number or an object would read as its script
  // text ("12345", "[object Object]") and be taken for an address.
  if (json.ValueType(kPullUrlPath) == kJsonString) result.streamUrl = json.GetText(kPullUrlPath);
  // The title names recording files ({title}); the room information is the only
  // answer that carries it.
  if (!roomId.empty()) {
    result.room.id = roomId;
    result.room.title = std::string(Utf8Prefix(AnsiToUtf8(json.GetText(kTitlePath)), kMaxTitleBytes));
  }

  if (result.streamUrl.empty()) {
    const ResolveProblem problem = answer.failed() ? ResolveProblem::kRequestFailed
                                   : parsed        ? ResolveProblem::kNoPullUrl
                                                   : ResolveProblem::kNotJson;
    const ResolveFailure roomInfoFailure = NoteFailure(ResolveStep::kRoomInformation, problem, answer.status);
    result.failure = shareLinkFailure ? *shareLinkFailure : roomInfoFailure;
  }
  return Finished(std::move(result), roomId);
}

std::string ResolveStreamUrl(const std::string& shareLink, bool* isLive) {
  ResolveResult result = ResolveShareLink(shareLink);
  if (isLive != nullptr) *isLive = result.isLive;
  return std::move(result.streamUrl);
}

Resolution JudgeResolution(const ResolveResult& result) {
  if (result.cancelled) return Resolution::kCancelled;
  if (!result.isLive) return Resolution::kEnded;
  if (result.streamUrl.empty()) return Resolution::kNoStreamUrl;
  return Resolution::kLive;
}

std::string ResolutionMessage(Resolution resolution) {
  switch (resolution) {
    case Resolution::kLive:
    case Resolution::kCancelled:
      return {};
    case Resolution::kEnded:
      return kEndedMessage;
    case Resolution::kNoStreamUrl:
      return kNoStreamUrlMessage;
  }
  return {};
}

std::string ResolutionMessageWithCause(Resolution resolution, const ResolveResult& result) {
  std::string message = ResolutionMessage(resolution);
  if (resolution == Resolution::kNoStreamUrl && result.failure) {
    message += " (" + Utf8ToAnsi(ResolveFailureText(*result.failure)) + ")";
  }
  return message;
}

}  // namespace liverec
