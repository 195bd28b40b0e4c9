// The pure parts of the HTTP service: the strict request JSON reader, the body of
// POST /api/rooms, Range judgement, the listen address, the token and origin
// checks, and the Prometheus text; and the rooms array the routes keep, on a
// SQLite store.
#include <gtest/gtest.h>

#include <string>

#include "service/http_range.h"
#include "service/http_routes.h"
#include "service/http_room_request.h"
#include "service/http_security.h"
#include "service/metrics.h"
#include "service/request_json.h"
#include "service_doubles.h"
#include "store/open_store.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

TEST(RequestJson, AcceptsStrictJsonAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"link":"https://a/b","split_time":1.5e2,"remux":null,"x":[true,false,{}]})", true},
      {R"("\u00e9\ud83d\ude00\n")", true},
      {" [ -0.5 , 0 , 1E+3 ] ", true},
      {"", false},
      {"{", false},
      {R"({"a":1,})", false},            // trailing comma
      {"[1,]", false},
      {R"({'a':1})", false},             // single quotes
      {R"({"a":1}/*c*/)", false},        // comment
      {R"({"a":1} x)", false},           // text after the value
      {R"({"a":1,"a":2})", false},       // duplicate name
      {"01", false},                     // leading zero
      {"1.", false},
      {"-", false},
      {".5", false},
      {"NaN", false},
      {"1e400", false},                  // not finite
      {"\"\\ud800\"", false},            // lone surrogate
      {"\"\\udc00\"", false},
      {"\"\\x41\"", false},              // invalid escape
      {"\"a\tb\"", false},               // raw control character
      {"\"\xff\"", false},               // invalid UTF-8
      {"\"\xc0\xaf\"", false},           // overlong
      {"tru", false},
      {"nul", false},
      {std::string(16, '[') + std::string(16, ']'), true},
      {std::string(17, '[') + std::string(17, ']'), false},  // too deep
  };
  for (const Case& c : cases) {
    const JsonParseResult result = ParseRequestJson(c.text);
    EXPECT_EQ(result.value.has_value(), c.valid) << c.text << " : " << result.error;
    if (!c.valid) {
      EXPECT_NE(result.error.find(" at byte "), std::string::npos) << c.text;
    }
  }
  const JsonParseResult text = ParseRequestJson(R"("\u00e9\ud83d\ude00\n")");
  ASSERT_TRUE(text.value);
  EXPECT_EQ(text.value->text, "\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(RequestJson, BoundsSizeAndMembers) {
  EXPECT_FALSE(ParseRequestJson(std::string(kMaxRequestJsonBytes + 1, ' ')).value);
  std::string many = "{";
  for (std::size_t i = 0; i <= kMaxRequestJsonMembers; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  EXPECT_FALSE(ParseRequestJson(many + "}").value);
}

TEST(RoomRequest, ReadsTheLinkAndOptionsAndRefusesBadOnes) {
  const auto read = [](const std::string& json, std::string* error) {
    const JsonParseResult parsed = ParseRequestJson(json);
    EXPECT_TRUE(parsed.value) << json;
    return ReadRoomRequest(*parsed.value, error);
  };
  std::string error;
  const auto full = read(R"({"link":"https://127.0.0.1/s/live/","name":"{room}-{ts}","output":"/tmp/rec",
      "split_time":600,"split_size":512,"remux":"mp4","stall_timeout":20})",
                         &error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->link, "https://127.0.0.1/s/live/");
  EXPECT_EQ(full->options.nameTemplate, "{room}-{ts}");
  EXPECT_EQ(full->options.outputDirectory, "/tmp/rec");
  EXPECT_EQ(full->options.splitSeconds, 600);
  EXPECT_EQ(full->options.splitMegabytes, 512);
  EXPECT_EQ(full->options.remuxMp4, std::optional<bool>(true));
  EXPECT_EQ(full->options.stallTimeoutSeconds, 20);

  const auto plain = read(R"({"link":"http://x/y","name":null,"remux":null})", &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->options.remuxMp4.has_value());

  const char* refused[] = {
      "[]",
      R"({})",
      R"({"link":""})",
      R"({"link":"ftp://x/y"})",
      R"({"link":"https://x/a b"})",
      R"({"link":"https://x/\u0001"})",
      R"({"link":5})",
      R"({"link":"https://x/","name":"{nope}"})",
      R"({"link":"https://x/","output":"relative/dir"})",
      R"({"link":"https://x/","split_time":-1})",
      R"({"link":"https://x/","split_size":"5"})",
      R"({"link":"https://x/","remux":"avi"})",
      R"({"link":"https://x/","stall_timeout":1e9})",
      R"({"link":"https://x/","colour":"red"})",
      R"({"link":"https://x/","colour":null})",
  };
  for (const char* json : refused) {
    error.clear();
    EXPECT_FALSE(read(json, &error)) << json;
    EXPECT_FALSE(error.empty()) << json;
  }
}

TEST(HttpRange, JudgesRangesAgainstTheSizeAtTheRequest) {
  using Kind = ByteRangeAnswer::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"", 100, Kind::kWhole, 0, 0},
      {"bytes=0-9", 100, Kind::kPartial, 0, 10},
      {"bytes=90-", 100, Kind::kPartial, 90, 10},
      {"bytes=90-500", 100, Kind::kPartial, 90, 10},  // a growing file: as far as written
      {"bytes=-30", 100, Kind::kPartial, 70, 30},
      {"bytes=-300", 100, Kind::kPartial, 0, 100},
      {"bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=5-2", 100, Kind::kWhole, 0, 0},        // invalid: ignored
      {"bytes=0-1,5-6", 100, Kind::kWhole, 0, 0},    // several: ignored
      {"items=0-1", 100, Kind::kWhole, 0, 0},
      {"bytes=a-b", 100, Kind::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteRangeAnswer answer = JudgeRange(c.header, c.size);
    EXPECT_EQ(answer.kind, c.kind) << c.header;
    if (c.kind == Kind::kPartial) {
      EXPECT_EQ(answer.first, c.first) << c.header;
      EXPECT_EQ(answer.length, c.length) << c.header;
    }
  }
}

TEST(HttpSecurity, ListenAddressesAndWhetherTheyAreLoopback) {
  struct Case {
    const char* text;
    bool valid;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8423", true, true}, {"127.9.8.7:0", true, true},   {"localhost:80", true, true},
      {"[::1]:8423", true, true},     {"0.0.0.0:8423", true, false}, {"192.168.1.2:1", true, false},
      {"[::]:8423", true, false},     {"127.0.0.1", false, false},   {"127.0.0.1:65536", false, false},
      {"127.0.0.1:-1", false, false}, {"::1:8423", false, false},    {"example.org:80", false, false},
      {":8423", false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto listen = ParseListenAddress(c.text, &error);
    EXPECT_EQ(listen.has_value(), c.valid) << c.text << " " << error;
    if (listen) {
      EXPECT_EQ(listen->loopback, c.loopback) << c.text;
    }
    if (!listen) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(HttpSecurity, TokensOriginsAndHosts) {
  EXPECT_TRUE(TokensEqual("secret", "secret"));
  EXPECT_FALSE(TokensEqual("secreT", "secret"));
  EXPECT_FALSE(TokensEqual("secret", "secret2"));
  EXPECT_FALSE(TokensEqual("", "secret"));
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("bearer  abc "), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
  EXPECT_EQ(BearerToken("Bearer"), "");

  struct Origin {
    const char* origin;
    const char* site;
    const char* referer;
    bool same;
  };
  const Origin origins[] = {
      {"http://127.0.0.1:8423", "", "", true},
      {"HTTP://127.0.0.1:8423", "", "", true},
      {"http://evil.example", "", "", false},
      {"http://127.0.0.1:8424", "", "", false},
      {"null", "", "", false},
      {"", "same-origin", "", true},
      {"", "none", "", true},
      {"", "cross-site", "", false},
      {"", "same-site", "", false},
      {"", "", "http://127.0.0.1:8423/page", true},
      {"", "", "http://evil.example/127.0.0.1:8423", false},
      {"", "", "", true},  // no browser: a program's request
  };
  for (const Origin& o : origins) {
    EXPECT_EQ(SameOrigin("127.0.0.1:8423", o.origin, o.site, o.referer), o.same)
        << o.origin << "|" << o.site << "|" << o.referer;
  }
  EXPECT_FALSE(SameOrigin("", "", "", ""));

  for (const char* host : {"127.0.0.1:8423", "localhost:8423", "LOCALHOST", "[::1]:8423", "127.2.3.4"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"evil.example:8423", "127.0.0.1.evil.example", "localhost.evil:1", "", "[::2]:1",
                           "127.0.0.1:80x", "192.168.0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(HttpSecurity, TokenFiles) {
  const test::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    FILE* f = std::fopen(dir.File(name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return dir.File(name);
  };
  std::string error;
  EXPECT_EQ(ReadTokenFile(write("ok", "  s3cret\n"), &error), std::optional<std::string>("s3cret"));
  EXPECT_FALSE(ReadTokenFile(write("empty", " \n"), &error));
  EXPECT_NE(error.find("empty"), std::string::npos);
  EXPECT_FALSE(ReadTokenFile(write("control", "a\x01" "b"), &error));
  EXPECT_FALSE(ReadTokenFile(write("huge", std::string(5000, 'x')), &error));
  EXPECT_FALSE(ReadTokenFile(dir.File("missing"), &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(Metrics, EveryFamilyWithHelpTypeAndEscapedLabels) {
  ServiceMetrics metrics;
  metrics.recordingsRunning = 2;
  metrics.roomsByState[RoomState::kRecording] = 2;
  metrics.roomsByState[RoomState::kWaiting] = 5;
  metrics.bytesWritten = 1234567;
  metrics.reconnects = 3;
  metrics.filesWritten = 7;
  metrics.failures["the file could not be written"] = 1;
  metrics.failures["odd \"quoted\" \\ reason\nline"] = 2;
  const std::string text = PrometheusText(metrics);
  for (const char* line : {
           "# TYPE liverec_recordings_running gauge\nliverec_recordings_running 2\n",
           "liverec_rooms{state=\"waiting\"} 5\n",
           "liverec_rooms{state=\"recording\"} 2\n",
           "liverec_rooms{state=\"reconnecting\"} 0\n",
           "liverec_rooms{state=\"stopped\"} 0\n",
           "liverec_rooms{state=\"failed\"} 0\n",
           "# TYPE liverec_written_bytes_total counter\nliverec_written_bytes_total 1234567\n",
           "liverec_reconnects_total 3\n",
           "liverec_files_written_total 7\n",
           "liverec_failures_total{reason=\"the file could not be written\"} 1\n",
           "liverec_failures_total{reason=\"odd \\\"quoted\\\" \\\\ reason\\nline\"} 2\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  }
}

// libmicrohttpd is opened when a service starts, never linked: a program that
// uses this library but starts no service (this test) does not map it.
TEST(HttpLibrary, IsNotLinked) {
  const std::string maps = test::ReadFile("/proc/self/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos);
  EXPECT_EQ(maps.find("libmicrohttpd"), std::string::npos);
}

// GET /api/rooms is answered from the array made last only while no room
// changed: every change shows at the next request, whether this store or another
// opener of the database made it.
TEST(HttpRoutes, TheRoomsArrayFollowsEveryChangeOfTheStore) {
  const test::TempDir folder;
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(folder.File("rooms.db"), &error);
  const std::unique_ptr<Store> other = OpenStore(folder.File("rooms.db"), &error);
  ASSERT_TRUE(store && other) << error;
  test::FakeControl control(*store);
  const HttpRoutes routes(*store, control, {});
  HttpRequest request;
  request.method = "GET";
  request.path = "/api/rooms";
  request.headers["host"] = "127.0.0.1:8423";
  const auto rooms = [&] {
    const HttpAnswer answer = routes.Answer(request);
    EXPECT_EQ(answer.status, 200) << answer.Text();
    return answer.Text();
  };
  EXPECT_EQ(rooms(), "[]");
  const StoreId room = store->AddRoom("https://example.test/s/a/", {}).value->id;
  EXPECT_NE(rooms().find("/s/a/"), std::string::npos);
  store->SetRoomState(room, RoomState::kRecording);
  EXPECT_NE(rooms().find("\"recording\""), std::string::npos);
  EXPECT_EQ(rooms(), rooms());
  other->NoteRoomFacts(room, "a title", "");
  EXPECT_NE(rooms().find("a title"), std::string::npos);
  other->AddRoom("https://example.test/s/b/", {});
  EXPECT_NE(rooms().find("/s/b/"), std::string::npos);
  other->RemoveRoom(room);
  EXPECT_EQ(rooms().find("/s/a/"), std::string::npos);
}

}  // namespace
}  // namespace liverec
