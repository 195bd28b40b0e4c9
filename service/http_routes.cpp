/*
 * Answers the service's HTTP API from a parsed HttpRequest. Answer matches the path to a Route,
 * returns 405 for a method outside the route's list, and passes everything else to Guard. Guard
 * applies the access rules in order: a loopback host without a token, then the bearer token, then
 * same origin for POST and DELETE. It then parses the id segment and dispatches to one handler per
 * route. Handlers read the Store or call ServiceControl, and return a JSON body, an open file with
 * a byte range, or an event-stream marker. The rooms array is cached per store revision under
 * cacheMutex_.
 */
#include "service/http_routes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/json_line.h"
#include "store/cluster_store.h"
#include "store/store_json.h"
#include "service/http_range.h"
#include "service/http_room_request.h"
#include "service/http_security.h"
#include "service/node_timing.h"
#include "service/metrics.h"
#include "service/request_json.h"
#include "service/web_page.h"

namespace liverec {

enum class RouteName { kPage, kMetrics, kRooms, kRoom, kRoomStop, kRecordings, kRecordingFile, kNodes, kEvents };

struct HttpRoutes::Route {
  RouteName name;
  std::string_view allow;  // the methods it answers, for 405's Allow
  std::string idText;      // the {id} segment, unchecked
};

namespace {

constexpr char kJsonType[] = "application/json";

// The body is held by a shared pointer, so a cached rooms array can go out in many answers.
HttpAnswer JsonAnswer(int status, std::shared_ptr<const std::string> body) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = kJsonType;
  answer.body = std::move(body);
  return answer;
}

HttpAnswer JsonAnswer(int status, std::string body) {
  return JsonAnswer(status, std::make_shared<const std::string>(std::move(body)));
}

// Splits after the leading slash at each '/' and keeps empty segments: "/api/rooms/" gives api,
// rooms and an empty one. A path without a leading slash gives no segments.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.starts_with('/')) return segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::optional<HttpRoutes::Route> FindRoute(std::string_view path) {
  using Route = HttpRoutes::Route;
  const std::vector<std::string_view> s = Segments(path);
  // The two top-level routes are matched on the whole path before any segment rule.
  if (path == "/") return Route{RouteName::kPage, "GET, HEAD", {}};
  if (path == "/metrics") return Route{RouteName::kMetrics, "GET, HEAD", {}};
  if (s.size() < 2 || s[0] != "api") return std::nullopt;
  // Any empty segment refuses the path, so /api//rooms and /api/rooms/ find nothing.
  if (std::find(s.begin(), s.end(), std::string_view()) != s.end()) return std::nullopt;  // "//", a trailing "/"
  if (s[1] == "rooms") {
    if (s.size() == 2) return Route{RouteName::kRooms, "GET, HEAD, POST", {}};
    // The id stays text here; Guard parses it after the access checks, so only a caller who passes
    // them gets a 400 for a bad id.
    if (s.size() == 3) return Route{RouteName::kRoom, "DELETE", std::string(s[2])};
    if (s.size() == 4 && s[3] == "stop") return Route{RouteName::kRoomStop, "POST", std::string(s[2])};
    return std::nullopt;
  }
  if (s[1] == "recordings") {
    if (s.size() == 2) return Route{RouteName::kRecordings, "GET, HEAD", {}};
    if (s.size() == 4 && s[3] == "file") return Route{RouteName::kRecordingFile, "GET, HEAD", std::string(s[2])};
    return std::nullopt;
  }
  if (s[1] == "nodes" && s.size() == 2) return Route{RouteName::kNodes, "GET, HEAD", {}};
  // The event stream lists only GET, so HEAD on it gets 405.
  if (s[1] == "events" && s.size() == 2) return Route{RouteName::kEvents, "GET", {}};
  return std::nullopt;
}

// An id is a positive decimal number of at most 18 digits, nothing else: no
// sign, no space, no "..".
std::optional<StoreId> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  StoreId id = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars takes a leading '-' for a signed type, so id <= 0 turns away negatives and zero,
  // and the whole text must be consumed, so "12x" is refused.
  if (code != std::errc() || end != text.data() + text.size() || id <= 0 || text.front() == '+') return std::nullopt;
  return id;
}

// Walks a list separated by ", " and compares whole items: with "GET, HEAD, POST", "HEAD" matches
// and "HEA" does not.
bool Allows(std::string_view allow, std::string_view method) {
  while (!allow.empty()) {
    const std::size_t comma = allow.find(", ");
    if (allow.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    allow.remove_prefix(comma + 2);
  }
  return false;
}

std::string_view FileContentType(std::string_view file) {
  // Anything not ending in .mp4 is served as FLV.
  return file.ends_with(".mp4") ? "video/mp4" : "video/x-flv";
}

// filename*=UTF-8''... with every byte but unreserved ones percent-escaped, so no
// quote or line end of a file's name can reach the header.
std::string ContentDisposition(std::string_view file) {
  // Only the last path segment is sent: "/rec/a b.flv" becomes inline; filename*=UTF-8''a%20b.flv.
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  std::string out = "inline; filename*=UTF-8''";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The recording's file opened for reading when it is a regular file; its MP4
// when the FLV is gone (a remux that replaced it). O_NONBLOCK keeps a name that
// leads to a FIFO (a damaged table) from holding a server thread in open(); it
// changes nothing for a regular file.
UniqueFd OpenRecordingFile(const RecordingEntry& entry, std::string* opened, std::uint64_t* size) {
  // The FLV is tried before the MP4. A path that is empty, cannot be opened or is not a regular
  // file falls through to the next one.
  for (const std::string* path : {&entry.file, &entry.mp4}) {
    if (path->empty()) continue;
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    *opened = *path;
    *size = static_cast<std::uint64_t>(info.st_size);
    return fd;
  }
  // An invalid descriptor tells the caller that neither file was usable.
  return UniqueFd();
}

}  // namespace

std::string HttpRequest::Header(const std::string& lowerCaseName) const {
  // The lookup is exact on the map key; a missing header gives an empty string, which callers
  // treat as absent.
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

const std::string& HttpAnswer::Text() const {
  // A function-local static gives a reference that stays valid for answers with no body.
  static const std::string kNone;
  return body ? *body : kNone;
}

HttpAnswer ErrorAnswer(int status, const std::string& message) {
  // The message goes through JsonString, so any text fits inside the error object.
  return JsonAnswer(status, "{\"error\":" + JsonString(message) + "}");
}

HttpRoutes::HttpRoutes(Store& store, ServiceControl& control, HttpAccess access)
    : store_(store), control_(control), access_(std::move(access)) {}

HttpAnswer HttpRoutes::Answer(const HttpRequest& request) const {
  const std::optional<Route> route = FindRoute(request.path);
  HttpAnswer answer;
  if (!route) {
    answer = ErrorAnswer(404, "no such route: " + request.path);
  } else if (!Allows(route->allow, request.method)) {
    answer = ErrorAnswer(405, request.method + " is not allowed here");
    // A 405 carries the route's Allow list.
    answer.headers.emplace_back("Allow", std::string(route->allow));
  } else {
    answer = Guard(request, *route);
  }
  // These two headers go on every answer, errors and 405 included.
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

HttpAnswer HttpRoutes::Guard(const HttpRequest& request, const Route& route) const {
  const std::string host = request.Header("host");
  // Without a token, the Host header must name a loopback address; this is checked on every route,
  // the page included.
  if (access_.token.empty() && !IsLoopbackHost(host)) {
    // Without a token only pages served from this loopback address may call:
    // a site that points its own name at 127.0.0.1 gets nothing.
    return ErrorAnswer(403, "this service answers only to a loopback host name without a token");
  }
  // With a token, every route but the page needs it, so the page itself loads without one.
  if (!access_.token.empty() && route.name != RouteName::kPage) {
    std::string given(BearerToken(request.Header("authorization")));
    // EventSource cannot send headers and a download link cannot either, so
    // these two read-only routes also take the token from the query.
    if (given.empty() && (route.name == RouteName::kEvents || route.name == RouteName::kRecordingFile)) {
      const auto found = request.query.find("token");
      if (found != request.query.end()) given = found->second;
    }
    // An absent token and a wrong one both give 401 with WWW-Authenticate: Bearer.
    if (given.empty() || !TokensEqual(given, access_.token)) {
      HttpAnswer answer = ErrorAnswer(401, given.empty() ? "a token is needed" : "wrong token");
      answer.headers.emplace_back("WWW-Authenticate", "Bearer");
      return answer;
    }
  }
  // Only POST and DELETE face the origin check; GET and HEAD pass.
  const bool changesState = request.method == "POST" || request.method == "DELETE";
  if (changesState && !SameOrigin(host, request.Header("origin"), request.Header("sec-fetch-site"),
                                  request.Header("referer"))) {
    return ErrorAnswer(403, "a cross-origin request cannot change anything");
  }
  std::optional<StoreId> id;
  // The id is parsed only for the routes that carry one.
  if (route.name == RouteName::kRoom || route.name == RouteName::kRoomStop ||
      route.name == RouteName::kRecordingFile) {
    id = ParseId(route.idText);
    if (!id) return ErrorAnswer(400, "not an id: " + route.idText);
  }
  switch (route.name) {
    case RouteName::kPage: return Page();
    case RouteName::kMetrics: return Metrics();
    case RouteName::kRooms: return request.method == "POST" ? AddRoom(request) : Rooms();
    case RouteName::kRoom: return RemoveRoom(*id);
    case RouteName::kRoomStop: return StopRoom(*id);
    case RouteName::kRecordings: return Recordings(request);
    case RouteName::kRecordingFile: return RecordingFile(request, *id);
    case RouteName::kNodes: return Nodes();
    case RouteName::kEvents: {
      HttpAnswer answer;
      // The answer has only the eventStream flag set, with no body or content type.
      answer.eventStream = true;
      return answer;
    }
  }
  // Reached only when route.name holds a value outside RouteName.
  return ErrorAnswer(404, "no such route");
}

HttpAnswer HttpRoutes::Rooms() const {
  // Taken before the rooms are read, so the array kept is never older than the
  // revision it is kept with: a change in between only makes the next request
  // read again.
  const std::optional<RoomsRevision> revision = store_.Revision();
  // Without a revision from the store, nothing is cached and every call reads the rooms.
  if (revision) {
    const std::lock_guard lock(cacheMutex_);
    // A hit needs both a cached array and an equal revision; it is returned without reading the
    // store.
    if (roomsCache_.json && roomsCache_.revision == revision) return JsonAnswer(200, roomsCache_.json);
  }
  const StoreResult<std::vector<Room>> rooms = store_.Rooms();
  if (!rooms.ok()) return ErrorAnswer(500, rooms.error);
  auto json = std::make_shared<const std::string>(RoomsJson(*rooms.value));
  if (revision) {
    const std::lock_guard lock(cacheMutex_);
    // The lock is dropped while the store is read, so two callers may both read, and the later
    // write stays in the cache.
    roomsCache_ = {revision, json};
  }
  return JsonAnswer(200, std::move(json));
}

HttpAnswer HttpRoutes::AddRoom(const HttpRequest& request) const {
  const JsonParseResult parsed = ParseRequestJson(request.body);
  // Unparsable JSON gives 400 with the parser's reason; an object with bad members gives 400 with
  // ReadRoomRequest's reason.
  if (!parsed.value) return ErrorAnswer(400, "bad JSON: " + parsed.error);
  std::string error;
  const std::optional<RoomRequest> room = ReadRoomRequest(*parsed.value, &error);
  if (!room) return ErrorAnswer(400, error);
  const StoreResult<AddedRoom> added = control_.AddRoom(room->link, room->options);
  if (!added.ok()) return ErrorAnswer(500, added.error);
  // The room is read back so the answer shows it as stored, with its options and state.
  const StoreResult<std::optional<Room>> found = store_.FindRoom(added.value->id);
  if (!found.ok()) return ErrorAnswer(500, found.error);
  if (!*found.value) return ErrorAnswer(500, "the room was added but is gone");
  // A link that already existed answers 200 with that room; a new one answers 201 with a Location
  // header carrying its id.
  HttpAnswer answer = JsonAnswer(added.value->existed ? 200 : 201, RoomJson(**found.value));
  if (!added.value->existed) answer.headers.emplace_back("Location", "/api/rooms/" + std::to_string(added.value->id));
  return answer;
}

HttpAnswer HttpRoutes::RemoveRoom(StoreId id) const {
  const StoreResult<bool> removed = control_.RemoveRoom(id);
  if (!removed.ok()) return ErrorAnswer(500, removed.error);
  // A false result from RemoveRoom means there is no such room.
  if (!*removed.value) return ErrorAnswer(404, "no room " + std::to_string(id));
  return JsonAnswer(200, "{\"id\":" + std::to_string(id) + ",\"removed\":true}");
}

HttpAnswer HttpRoutes::StopRoom(StoreId id) const {
  const StoreResult<bool> stopped = control_.StopRoom(id);
  if (!stopped.ok()) return ErrorAnswer(500, stopped.error);
  if (!*stopped.value) return ErrorAnswer(404, "no room " + std::to_string(id));
  const StoreResult<std::optional<Room>> found = store_.FindRoom(id);
  if (!found.ok()) return ErrorAnswer(500, found.error);
  // The room can vanish between the stop and the read, which also answers 404.
  if (!*found.value) return ErrorAnswer(404, "no room " + std::to_string(id));
  return JsonAnswer(200, RoomJson(**found.value));
}

HttpAnswer HttpRoutes::Nodes() const {
  ClusterStore* cluster = store_.Cluster();
  // Without a cluster, the node list is an empty array rather than an error.
  if (cluster == nullptr) return JsonAnswer(200, "[]");
  const StoreResult<std::vector<NodeInfo>> nodes = cluster->Nodes(kLeaseTime.count());
  if (!nodes.ok()) return ErrorAnswer(500, nodes.error);
  return JsonAnswer(200, NodesJson(*nodes.value));
}

HttpAnswer HttpRoutes::Recordings(const HttpRequest& request) const {
  std::optional<StoreId> room;
  if (const auto found = request.query.find("room"); found != request.query.end()) {
    // The optional room query filters the list; a value that does not parse gives 400 rather than
    // being ignored.
    room = ParseId(found->second);
    if (!room) return ErrorAnswer(400, "not a room id: " + found->second);
  }
  const StoreResult<std::vector<RecordingEntry>> recordings = store_.Recordings(room);
  if (!recordings.ok()) return ErrorAnswer(500, recordings.error);
  return JsonAnswer(200, RecordingsJson(*recordings.value));
}

HttpAnswer HttpRoutes::RecordingFile(const HttpRequest& request, StoreId id) const {
  const StoreResult<std::optional<RecordingEntry>> found = store_.FindRecording(id);
  if (!found.ok()) return ErrorAnswer(500, found.error);
  if (!*found.value) return ErrorAnswer(404, "no recording " + std::to_string(id));
  std::string path;
  std::uint64_t size = 0;
  // The size comes from fstat on the open descriptor, so the range and Content-Range use the
  // length at open time even while the file grows.
  UniqueFd file = OpenRecordingFile(**found.value, &path, &size);
  if (!file.valid()) {
    const RecordingEntry& entry = **found.value;
    const std::string what = "the file of recording " + std::to_string(id);
    // On a cluster the file is on the machine of the node that wrote it.
    if (!entry.node.empty()) {
      return ErrorAnswer(404, what + " is not on this machine or gone: node " + entry.node + " wrote it to " + entry.file);
    }
    return ErrorAnswer(404, what + " is gone");
  }

  const ByteRangeAnswer range = JudgeRange(request.Header("range"), size);
  HttpAnswer answer;
  // The content type and file name follow the file actually opened, which may be the MP4.
  answer.contentType = FileContentType(path);
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("Content-Disposition", ContentDisposition(path));
  switch (range.kind) {
    case ByteRangeAnswer::Kind::kWhole:
      // For the whole file, the offset stays at its default and the length is the size at open.
      answer.fileLength = size;
      break;
    case ByteRangeAnswer::Kind::kPartial:
      answer.status = 206;
      answer.fileOffset = range.first;
      answer.fileLength = range.length;
      // Example: first 800 and length 200 on a 1000-byte file give "bytes 800-999/1000".
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                       std::to_string(range.first + range.length - 1) + "/" +
                                                       std::to_string(size));
      break;
    case ByteRangeAnswer::Kind::kUnsatisfiable: {
      HttpAnswer refused = ErrorAnswer(416, "the range is past the end of the file");
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
  }
  // The descriptor moves into the answer only after every early return.
  answer.file = std::move(file);
  return answer;
}

HttpAnswer HttpRoutes::Metrics() const {
  HttpAnswer answer;
  answer.contentType = kPrometheusContentType;
  // Metrics are read from ServiceControl on each request and rendered as Prometheus text.
  answer.body = std::make_shared<const std::string>(PrometheusText(control_.Metrics()));
  return answer;
}

HttpAnswer HttpRoutes::Page() const {
  HttpAnswer answer;
  answer.contentType = "text/html; charset=utf-8";
  answer.body = std::make_shared<const std::string>(WebPage());
  // The policy lets the page run only its inline script and style, and connect to and play media
  // only from this origin. It also forbids framing and form posts to other origins.
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                              "connect-src 'self'; media-src 'self'; img-src 'self' data:; base-uri 'none'; "
                              "form-action 'self'; frame-ancestors 'none'");
  // same-origin keeps the Referer on the page's own requests, and Guard passes that Referer to
  // SameOrigin.
  answer.headers.emplace_back("Referrer-Policy", "same-origin");
  return answer;
}

}  // namespace liverec
