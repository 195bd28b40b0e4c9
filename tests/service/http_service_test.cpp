// The HTTP service on a loopback port, driven with raw requests: each route and
// its errors, the token, the same-origin and Host checks, file downloads with
// Range, the event stream (delivery, a stalled client, a stop with streams
// open), /metrics as promtool reads it, and the refusals of Start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "service/event_hub.h"
#include "service/http_service.h"
#include "tests/service/http_test_client.h"
#include "tests/service/service_doubles.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using test::Fetch;
using test::HttpReply;

class HttpServiceTest : public ::testing::Test {
 protected:
  void Start(const std::string& tokenFile = "") {
    HttpOptions options;
    options.listen = "127.0.0.1:0";
    options.tokenFile = tokenFile;
    std::string error;
    service_ = HttpService::Start(options, store_, control_, events_, &error);
    ASSERT_TRUE(service_) << error;
    address_ = service_->Address();
  }
  void SetUp() override {
    if (!::testing::Test::HasFatalFailure()) Start();
  }
  HttpReply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return Fetch(address_, "GET", target, headers);
  }
  HttpReply Post(const std::string& target, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return Fetch(address_, "POST", target, headers, body);
  }
  StoreId AddRecording(const std::string& file) {
    const StoreId room = store_.AddRoom("https://127.0.0.1/s/r" + file, {}).value->id;
    return *store_.AddRecording(room, file, 1733990000000).value;
  }

  test::MemoryStore store_;
  test::FakeControl control_{store_};
  EventHub events_;
  std::unique_ptr<HttpService> service_;
  std::string address_;
};

TEST_F(HttpServiceTest, RoomsAreAddedListedStoppedAndRemoved) {
  HttpReply reply = Get("/api/rooms");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "application/json");
  EXPECT_EQ(reply.body, "[]");

  reply = Post("/api/rooms", R"({"link":"https://127.0.0.1/s/live/","split_time":60})");
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(reply.Header("location"), "/api/rooms/1");
  EXPECT_NE(reply.body.find(R"("id":1,"link":"https://127.0.0.1/s/live/","monitored":true,"state":"waiting")"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"("split_time":60)"), std::string::npos) << reply.body;

  reply = Post("/api/rooms", R"({"link":"https://127.0.0.1/s/live/"})");
  EXPECT_EQ(reply.status, 200) << "a link already there is found, not added";
  EXPECT_EQ(store_.Rooms().value->size(), 1u);

  reply = Fetch(address_, "POST", "/api/rooms/1/stop");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(control_.Stopped(), std::vector<StoreId>{1});

  reply = Fetch(address_, "DELETE", "/api/rooms/1");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Get("/api/rooms").body, "[]");
  EXPECT_EQ(Fetch(address_, "DELETE", "/api/rooms/1").status, 404);
  EXPECT_EQ(Fetch(address_, "POST", "/api/rooms/1/stop").status, 404);
}

TEST_F(HttpServiceTest, RecordingsAreListedNewestFirstAndByRoom) {
  const StoreId first = AddRecording("/rec/a.flv");
  const StoreId second = AddRecording("/rec/b.flv");
  HttpReply reply = Get("/api/recordings");
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(reply.body.find("\"id\":" + std::to_string(second)), reply.body.find("\"id\":" + std::to_string(first)));
  EXPECT_NE(reply.body.find(R"("ended":null)"), std::string::npos) << reply.body;
  reply = Get("/api/recordings?room=1");
  EXPECT_NE(reply.body.find("/rec/a.flv"), std::string::npos);
  EXPECT_EQ(reply.body.find("/rec/b.flv"), std::string::npos);
  EXPECT_EQ(Get("/api/recordings?room=99").body, "[]");
}

TEST_F(HttpServiceTest, BadRequestsGetTheirErrors) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/api/rooms", "{\"link\":", 400},                              // bad JSON
      {"POST", "/api/rooms", "", 400},
      {"POST", "/api/rooms", R"({"link":"https://x/","colour":1})", 400},    // unknown option
      {"POST", "/api/rooms", R"({"link":"https://x/","name":"{bad}"})", 400},
      {"DELETE", "/api/rooms/abc", "", 400},                                   // ids that are no numbers
      {"DELETE", "/api/rooms/-1", "", 400},
      {"DELETE", "/api/rooms/0", "", 400},
      {"DELETE", "/api/rooms/1.5", "", 400},
      {"DELETE", "/api/rooms/%2B1", "", 400},
      {"DELETE", "/api/rooms/99999999999999999999", "", 400},
      {"POST", "/api/rooms/x/stop", "", 400},
      {"GET", "/api/recordings?room=abc", "", 400},
      {"GET", "/api/recordings/%2e%2e/file", "", 400},                          // path tricks
      {"GET", "/api/recordings/../file", "", 400},
      {"GET", "/api/recordings/..%2f..%2fetc%2fpasswd/file", "", 404},
      {"GET", "/api/recordings/1/../../../etc/passwd", "", 404},
      {"GET", "/../../etc/passwd", "", 404},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},
      {"GET", "/api/recordings/7/file", "", 404},                               // unknown id
      {"GET", "/api/nothing", "", 404},                                         // unknown route
      {"GET", "/api/rooms/", "", 404},
      {"GET", "/index.html", "", 404},
      {"PUT", "/api/rooms", "", 405},
      {"GET", "/api/rooms/1", "", 405},
      {"POST", "/metrics", "", 405},
  };
  for (const Case& c : cases) {
    const HttpReply reply = c.method == "POST" ? Post(c.target, c.body) : Fetch(address_, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body << " -> " << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "application/json") << c.target;
    EXPECT_TRUE(reply.body.starts_with("{\"error\":\"")) << c.target << " -> " << reply.body;
  }
  EXPECT_EQ(Fetch(address_, "PUT", "/api/rooms").Header("allow"), "GET, HEAD, POST");
  EXPECT_TRUE(store_.Rooms().value->empty());
}

TEST_F(HttpServiceTest, OversizedBodiesAndHeadsAreRefused) {
  const std::string big = R"({"link":"https://x/","name":")" + std::string(70 * 1024, 'a') + "\"}";
  HttpReply reply = Post("/api/rooms", big);
  EXPECT_EQ(reply.status, 413) << reply.body.substr(0, 200);

  // The same body chunked, without a length to refuse it by.
  std::string chunked = "POST /api/rooms HTTP/1.1\r\nHost: " + address_ +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t pos = 0; pos < big.size(); pos += 8192) {
    const std::string piece = big.substr(pos, 8192);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  reply = test::FetchRaw(address_, chunked + "0\r\n\r\n");
  EXPECT_EQ(reply.status, 413);

  reply = Get("/api/rooms", {"X-Filler: " + std::string(64 * 1024, 'b')});
  EXPECT_GE(reply.status, 400) << "a head larger than a connection's memory";
  EXPECT_TRUE(store_.Rooms().value->empty());
  EXPECT_EQ(Get("/api/rooms").status, 200) << "the service still answers";
}

TEST_F(HttpServiceTest, StateChangesFromOtherSitesAreRefused) {
  const std::string body = R"({"link":"https://127.0.0.1/s/live/"})";
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: http://" + address_ + ".evil.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Sec-Fetch-Site: cross-site"}, 403},
      {{"Referer: http://evil.example/" + address_}, 403},
      {{"Origin: http://evil.example", "Sec-Fetch-Site: same-origin"}, 403},  // Origin decides
      {{"Origin: http://" + address_}, 201},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post("/api/rooms", body, c.headers).status, c.status) << c.headers[0];
  }
  EXPECT_EQ(Fetch(address_, "DELETE", "/api/rooms/1", {"Origin: http://evil.example"}).status, 403);
  EXPECT_EQ(Fetch(address_, "POST", "/api/rooms/1/stop", {"Sec-Fetch-Site: same-site"}).status, 403);
  EXPECT_EQ(store_.Rooms().value->size(), 1u);
  EXPECT_TRUE(control_.Stopped().empty());
}

// Without a token, a page of another site whose name resolves to 127.0.0.1
// (DNS rebinding) is same-origin to the browser: the Host tells it apart.
TEST_F(HttpServiceTest, WithoutATokenOnlyLoopbackHostNamesAreAnswered) {
  const std::string port = address_.substr(address_.rfind(':'));
  EXPECT_EQ(Get("/api/rooms", {"Host: evil.example" + port}).status, 403);
  EXPECT_EQ(Post("/api/rooms", R"({"link":"https://x/"})",
                 {"Host: evil.example" + port, "Origin: http://evil.example" + port})
                .status,
            403);
  EXPECT_EQ(Get("/api/rooms", {"Host: localhost" + port}).status, 200);
  EXPECT_EQ(Get("/", {"Host: evil.example" + port}).status, 403);
}

TEST_F(HttpServiceTest, WithATokenEveryRouteButThePageNeedsIt) {
  const test::TempDir dir;
  std::ofstream(dir.File("token")) << "s3cret-token\n";
  service_.reset();
  Start(dir.File("token"));
  const std::string file = dir.File("a.flv");
  std::ofstream(file) << "FLV-bytes";
  const StoreId recording = AddRecording(file);
  const std::string fileTarget = "/api/recordings/" + std::to_string(recording) + "/file";

  EXPECT_EQ(Get("/").status, 200) << "the page loads, then asks for the token";
  for (const std::string target : {"/api/rooms", "/api/recordings", "/metrics", fileTarget.c_str()}) {
    const HttpReply missing = Get(target);
    EXPECT_EQ(missing.status, 401) << target;
    EXPECT_EQ(missing.Header("www-authenticate"), "Bearer") << target;
    EXPECT_EQ(Get(target, {"Authorization: Bearer wrong"}).status, 401) << target;
    EXPECT_EQ(Get(target, {"Authorization: Bearer s3cret-token-and-more"}).status, 401) << target;
    EXPECT_EQ(Get(target, {"Authorization: Bearer s3cret-token"}).status, 200) << target;
  }
  EXPECT_EQ(Post("/api/rooms", R"({"link":"https://x/"})").status, 401);
  EXPECT_EQ(Post("/api/rooms", R"({"link":"https://x/"})", {"Authorization: Bearer s3cret-token"}).status, 201);
  // The query's token serves only the two routes a browser cannot send headers for.
  EXPECT_EQ(Get(fileTarget + "?token=s3cret-token").status, 200);
  EXPECT_EQ(Get(fileTarget + "?token=wrong").status, 401);
  EXPECT_EQ(Get("/api/rooms?token=s3cret-token").status, 401);
  test::HttpStream stream(address_);
  ASSERT_TRUE(stream.Send("GET /api/events?token=s3cret-token HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
  EXPECT_TRUE(stream.ReadUntil(": connected", 5s)) << stream.received();
  // With a token, the Host is not checked: a reverse proxy may use any name.
  EXPECT_EQ(Get("/api/rooms", {"Host: recorder.example", "Authorization: Bearer s3cret-token"}).status, 200);
}

TEST_F(HttpServiceTest, StartRefusesWhatItCannotServeSafely) {
  const test::TempDir dir;
  std::ofstream(dir.File("empty")) << "\n";
  struct Case {
    std::string listen;
    std::string tokenFile;
    std::string reason;
  };
  const Case cases[] = {
      {"0.0.0.0:0", "", "needs --token-file"},
      {"[::]:0", "", "needs --token-file"},
      {"127.0.0.1:0", dir.File("empty"), "empty"},
      {"127.0.0.1:0", dir.File("missing"), "cannot be read"},
      {"127.0.0.1", "", "ADDR:PORT"},
      {"nowhere:1", "", "not an IPv4 address"},
      {address_, "", "cannot listen on"},  // taken
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.listen = c.listen;
    options.tokenFile = c.tokenFile;
    std::string error;
    EXPECT_EQ(HttpService::Start(options, store_, control_, events_, &error), nullptr) << c.listen;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.listen << ": " << error;
  }
}

TEST_F(HttpServiceTest, FilesAreServedWithRangesAsFarAsWritten) {
  const test::TempDir dir;
  const std::string file = dir.File("rec.flv");
  std::ofstream(file, std::ios::binary) << "0123456789";
  const std::string target = "/api/recordings/" + std::to_string(AddRecording(file)) + "/file";

  HttpReply reply = Get(target);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "0123456789");
  EXPECT_EQ(reply.Header("content-type"), "video/x-flv");
  EXPECT_EQ(reply.Header("accept-ranges"), "bytes");
  EXPECT_EQ(reply.Header("content-disposition"), "inline; filename*=UTF-8''rec.flv");

  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, nullptr, "bytes */10"},
      {"bytes=5-1", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    reply = Get(target, {std::string("Range: ") + c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.range;
    }
    EXPECT_EQ(reply.Header("content-range"), c.contentRange) << c.range;
  }

  std::ofstream(file, std::ios::binary | std::ios::app) << "abc";
  reply = Get(target, {"Range: bytes=10-"});
  EXPECT_EQ(reply.status, 206) << "the file grew";
  EXPECT_EQ(reply.body, "abc");
  EXPECT_EQ(reply.Header("content-range"), "bytes 10-12/13");

  const std::string mp4 = dir.File("rec.mp4");
  std::ofstream(mp4) << "mp4";
  EXPECT_EQ(Get("/api/recordings/" + std::to_string(AddRecording(mp4)) + "/file").Header("content-type"), "video/mp4");

  // A client that goes away in the middle of a large file ends only its own download.
  const std::string large = dir.File("large.flv");
  std::ofstream(large, std::ios::binary) << std::string(16 * 1024 * 1024, 'v');
  {
    test::HttpStream leaving(address_);
    ASSERT_TRUE(leaving.Send("GET /api/recordings/" + std::to_string(AddRecording(large)) + "/file HTTP/1.1\r\nHost: " +
                             address_ + "\r\n\r\n"));
    EXPECT_TRUE(leaving.ReadUntil("vvvv", 5s));
  }
  EXPECT_EQ(Get(target).status, 200) << "the service goes on";

  const StoreId gone = AddRecording(dir.File("gone.flv"));
  EXPECT_EQ(Get("/api/recordings/" + std::to_string(gone) + "/file").status, 404);
  // A file that another node of a cluster wrote: the answer says which node has it.
  store_.recordingNode = "n2";
  const StoreId elsewhere = AddRecording("/srv/rec/n2/elsewhere.flv");
  const auto onOtherNode = Get("/api/recordings/" + std::to_string(elsewhere) + "/file");
  EXPECT_EQ(onOtherNode.status, 404);
  EXPECT_NE(onOtherNode.body.find("node n2 wrote it to /srv/rec/n2/elsewhere.flv"), std::string::npos)
      << onOtherNode.body;
  const StoreId folder = AddRecording(dir.path());
  EXPECT_EQ(Get("/api/recordings/" + std::to_string(folder) + "/file").status, 404) << "only regular files";
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const StoreId fifo = AddRecording(dir.File("fifo"));
  EXPECT_EQ(Get("/api/recordings/" + std::to_string(fifo) + "/file").status, 404) << "a FIFO holds no thread";
}

TEST_F(HttpServiceTest, EventsReachStreamClients) {
  test::HttpStream stream(address_);
  ASSERT_TRUE(stream.Send("GET /api/events HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
  ASSERT_TRUE(stream.ReadUntil(": connected\n\n", 5s)) << stream.received();
  EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos) << stream.received();
  events_.Publish(R"({"event":"progress","recording":1,"bytes":1000,"kbps":800})");
  EXPECT_TRUE(stream.ReadUntil("data: {\"event\":\"progress\",\"recording\":1,\"bytes\":1000,\"kbps\":800}\n\n", 5s))
      << stream.received();
  events_.Publish(R"({"event":"ended","recording":1})");
  EXPECT_TRUE(stream.ReadUntil("data: {\"event\":\"ended\",\"recording\":1}\n\n", 5s)) << stream.received();
}

// A quiet stream gets a comment every 15 s, so that proxies and browsers keep it.
TEST_F(HttpServiceTest, AQuietStreamIsKeptAlive) {
  test::HttpStream stream(address_);
  ASSERT_TRUE(stream.Send("GET /api/events HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
  ASSERT_TRUE(stream.ReadUntil(": connected\n\n", 5s));
  EXPECT_TRUE(stream.ReadUntil(": keep-alive\n\n", 20s)) << stream.received();
}

// A client that stops reading costs its own queue, never the publisher's time:
// Publish stays quick while the stalled client's queue overflows, the client is
// dropped, and a reading client receives everything meanwhile.
TEST_F(HttpServiceTest, AStalledStreamClientHoldsNothingBack) {
  test::HttpStream stalled(address_);
  ASSERT_TRUE(stalled.Send("GET /api/events HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
  ASSERT_TRUE(stalled.ReadUntil(": connected", 5s));
  test::HttpStream reader(address_);
  ASSERT_TRUE(reader.Send("GET /api/events HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
  ASSERT_TRUE(reader.ReadUntil(": connected", 5s));

  // 8 MB in bursts of 100 KB, each read by the reading client before the next:
  // far more than the stalled client's socket buffers and queue hold.
  const std::string padding(4000, 'x');
  auto slowest = std::chrono::steady_clock::duration::zero();
  bool readerKeptUp = true;
  for (int n = 0; n < 2000; ++n) {
    const auto before = std::chrono::steady_clock::now();
    events_.Publish("{\"event\":\"progress\",\"n\":" + std::to_string(n) + ",\"pad\":\"" + padding + "\"}");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    if (n % 25 == 24) readerKeptUp = readerKeptUp && reader.ReadUntil("\"n\":" + std::to_string(n) + ",", 10s);
  }
  EXPECT_TRUE(readerKeptUp);
  EXPECT_LT(slowest, 100ms) << "Publish never waits for a client";
  EXPECT_NE(reader.received().find("\"n\":1999,"), std::string::npos) << "the reading client got every event";
  // The stalled client was dropped: once it reads, its stream ends short of the last event.
  EXPECT_TRUE(stalled.WaitForClose(40s));
  EXPECT_EQ(stalled.received().find("\"n\":1999,"), std::string::npos);
}

TEST_F(HttpServiceTest, StopsPromptlyWithStreamsOpen) {
  std::vector<std::unique_ptr<test::HttpStream>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<test::HttpStream>(address_));
    ASSERT_TRUE(streams.back()->Send("GET /api/events HTTP/1.1\r\nHost: " + address_ + "\r\n\r\n"));
    ASSERT_TRUE(streams.back()->ReadUntil(": connected", 5s));
  }
  const auto before = std::chrono::steady_clock::now();
  service_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  for (auto& stream : streams) EXPECT_TRUE(stream->WaitForClose(5s));
  events_.Publish(R"({"event":"ended"})");  // no subscriber left behind
}

TEST_F(HttpServiceTest, MetricsPassPromtool) {
  ServiceMetrics metrics;
  metrics.recordingsRunning = 1;
  metrics.roomsByState[RoomState::kRecording] = 1;
  metrics.bytesWritten = 4096;
  metrics.failures["the file could not be written"] = 2;
  control_.SetMetrics(metrics);
  const HttpReply reply = Get("/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.body.find("liverec_written_bytes_total 4096\n"), std::string::npos);

  if (std::system("command -v promtool > /dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const test::TempDir dir;
  std::ofstream(dir.File("metrics.txt")) << reply.body;
  const std::string command = "promtool check metrics < " + dir.File("metrics.txt") + " > " + dir.File("out.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFile(dir.File("out.txt")) << "\n" << reply.body;
}

TEST_F(HttpServiceTest, ThePageIsServedWithItsPolicy) {
  EXPECT_NE(test::ReadFile("/proc/self/maps").find("libmicrohttpd.so.12"), std::string::npos)
      << "the server library was opened at the start";
  HttpReply reply = Get("/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(reply.body.find("<html"), std::string::npos);
  EXPECT_NE(reply.Header("content-security-policy").find("default-src 'none'"), std::string::npos);
  reply = Fetch(address_, "HEAD", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
}

}  // namespace
}  // namespace liverec
