// WebRequest against real servers on loopback (web_test_servers.py): what the
// server receives, what the caller gets back, failures, TLS, proxy, and that no
// descriptor or thread outlives a request.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "http/web_cancel.h"
#include "http/web_request.h"
#include "platform/codepage.h"
#include "web_servers.h"

namespace liverec {
namespace {

// The counterpart of Gbk that keeps a literal's UTF-8 bytes, for answers that are expected
// undecoded.
std::string Gbk(const char* utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }
std::string Utf8(const char* utf8) { return utf8; }

// A sentinel that no answer writes, so an output left unwritten by a call shows.
constexpr const char* kUntouched = "untouched";

// One call with every parameter named; outputs start as sentinels so that an
// output the call does not write shows.
struct Call {
  std::string url{};
  int method = 0;
  std::string postText{};
  std::string cookies{};
  std::string newCookies{};
  std::string extraHeaders{};
  bool noRedirect = false;
  std::string serverUser{};
  std::string serverPassword{};
  std::string proxy{};
  std::string proxyUser{};
  std::string proxyPassword{};
  int timeoutSeconds = 0;
  // Merging is on unless a case turns it off, and SetCookieCollectionAndMerging relies on this.
  bool mergeCookies = true;
  bool completeHeaders = true;
  ByteData postBytes{};
  bool normalizeHeaderCase = true;
  // Null means no shared connections; the last test shows that each such request connects anew.
  WebConnections* connections = nullptr;

  std::string responseHeaders = kUntouched;
  std::string location = kUntouched;
  std::string status = kUntouched;
  // The single byte 'u' is the byte-output counterpart of kUntouched.
  ByteData responseBytes{'u'};
  std::string result{};

  // Outputs are passed by pointer and written into the object. Returning *this lets a temporary
  // Call be run and read in one expression.
  Call& Run() {
    result = WebRequest(url, method, postText, &cookies, &newCookies, extraHeaders, &responseHeaders, noRedirect,
                        serverUser, serverPassword, proxy, proxyUser, proxyPassword, timeoutSeconds, &location,
                        &status, &responseBytes, mergeCookies, completeHeaders, postBytes, normalizeHeaderCase,
                        connections);
    return *this;
  }
};

// The echo route answers "METHOD TARGET", the header lines it received, an empty
// line and the body.
struct Echo {
  std::string requestLine;
  std::vector<std::string> headers;
  std::string body;

  // The text before the first "\n\n" is split on '\n'. The first line becomes the request line and
  // the rest become headers; the body is what follows the two newlines.
  explicit Echo(const std::string& text) {
    const size_t end = text.find("\n\n");
    size_t start = 0;
    for (size_t next; start < end; start = next + 1) {
      next = text.find('\n', start);
      const std::string line = text.substr(start, next - start);
      if (requestLine.empty()) {
        requestLine = line;
      } else {
        headers.push_back(line);
      }
    }
    if (end != std::string::npos) body = text.substr(end + 2);
  }
  // Matches whole lines exactly, including letter case.
  bool Has(const std::string& line) const {
    for (const std::string& header : headers) {
      if (header == line) return true;
    }
    return false;
  }
  // The prefix match is case-sensitive, so "user-agent: x" is not counted under "User-Agent".
  int CountStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const std::string& header : headers) count += header.starts_with(prefix) ? 1 : 0;
    return count;
  }
};

class WebRequestTest : public ::testing::Test {
 protected:
  // One set of servers serves the whole suite. The two warm-up requests start the libraries first,
  // so their descriptors and threads are already counted in SetUp's snapshot.
  static void SetUpTestSuite() {
    servers_ = new test::TestServers();
    // Process-wide libraries (libcurl, OpenSSL) start once; not counted per request.
    WebRequest(servers_->Url("/echo"));
    WebRequest(servers_->Url("https", "https_self", "/echo"));
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  // Descriptors and threads are counted before each test and compared in TearDown. Anything a
  // request leaves open fails that test.
  void SetUp() override {
    descriptorsBefore_ = test::OpenDescriptors();
    threadsBefore_ = test::ThreadCount();
  }
  void TearDown() override {
    EXPECT_EQ(test::OpenDescriptors(), descriptorsBefore_) << "a request left a descriptor open";
    EXPECT_EQ(test::ThreadCount(), threadsBefore_) << "a request left a thread behind";
  }

  static std::string Url(const std::string& path) { return servers_->Url(path); }
  // The Host line expected on requests to the plain HTTP server.
  static std::string HostLine() { return "Host: 127.0.0.1:" + std::to_string(servers_->Port("http")); }

  static test::TestServers* servers_;
  std::set<std::string> descriptorsBefore_;
  int threadsBefore_ = 0;
};
test::TestServers* WebRequestTest::servers_ = nullptr;

TEST_F(WebRequestTest, DefaultCallSendsExactlyTheFiveDefaultLines) {
  const Echo echo(WebRequest(Url("/echo")));
  EXPECT_EQ(echo.requestLine, "GET /echo");
  // Exactly Host and the five defaults, in this order, with nothing added by the library.
  EXPECT_EQ(echo.headers, (std::vector<std::string>{
                              HostLine(),
                              "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
                              "Accept: text/html, application/xhtml+xml, */*",
                              "Accept-Encoding: gbk, GB2312",
                              "Accept-Language: zh-cn",
                              "Cache-Control: no-cache",
                          }));
}

TEST_F(WebRequestTest, AllOutputsOfASuccessfulCall) {
  Call call{.url = Url("/echo?x=1")};
  call.Run();
  EXPECT_EQ(call.status, "200 OK");
  EXPECT_TRUE(call.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n")) << call.responseHeaders;
  EXPECT_TRUE(call.responseHeaders.ends_with("\r\n\r\n"));
  EXPECT_EQ(std::string(call.responseBytes.begin(), call.responseBytes.end()), call.result);
  EXPECT_EQ(Echo(call.result).requestLine, "GET /echo?x=1");
  EXPECT_EQ(call.location, kUntouched);  // the answer has no Location line
  // /echo sets no cookies, so the new-cookies output is written empty, not left at its sentinel.
  EXPECT_EQ(call.newCookies, "");
}

TEST_F(WebRequestTest, MethodIndexChoosesTheVerb) {
  const std::vector<std::pair<int, std::string>> cases = {
      {-1, "GET"}, {8, "GET"}, {1, "POST"}, {3, "PUT"}, {4, "OPTIONS"}, {5, "DELETE"}, {6, "TRACE"}};
  for (const auto& [method, verb] : cases) {
    const Echo echo(WebRequest(Url("/echo"), method));
    EXPECT_EQ(echo.requestLine, verb + " /echo") << method;
  }
  // HEAD gives an empty result while the headers still carry the length.
  Call head{.url = Url("/echo"), .method = 2};
  head.Run();
  EXPECT_EQ(head.status, "200 OK");
  EXPECT_EQ(head.result, "");
  EXPECT_NE(head.responseHeaders.find("Content-Length: "), std::string::npos);
}

TEST_F(WebRequestTest, BodyAndContentType) {
  const Echo post(Call{.url = Url("/echo"), .method = 1, .postText = "a=1&b=2"}.Run().result);
  EXPECT_EQ(post.requestLine, "POST /echo");
  // Only POST gets the form content type by default; PUT below gets none.
  EXPECT_TRUE(post.Has("Content-Type: application/x-www-form-urlencoded"));
  EXPECT_TRUE(post.Has("Content-Length: 7"));
  EXPECT_EQ(post.body, "a=1&b=2");

  const Echo put(Call{.url = Url("/echo"), .method = 3, .postText = "put body"}.Run().result);
  EXPECT_EQ(put.requestLine, "PUT /echo");
  EXPECT_EQ(put.CountStartingWith("Content-Type"), 0);
  EXPECT_EQ(put.body, "put body");

  // The body goes with any verb; bytes win over text and may hold zero bytes.
  const ByteData bytes{'x', 0, 'y'};
  // The answer is read as bytes, because the text result stops at the first zero byte (see
  // ZeroByteCutsTheTextNotTheBytes).
  const ByteData answer = Call{.url = Url("/echo"), .postText = "ignored", .postBytes = bytes}.Run().responseBytes;
  const Echo get(std::string(answer.begin(), answer.end()));
  EXPECT_EQ(get.requestLine, "GET /echo");
  EXPECT_EQ(get.body, std::string("x\0y", 3));
  // No Content-Type or Expect reaches the server, since the blanking lines suppress libcurl's own.
  EXPECT_EQ(get.CountStartingWith("Content-Type"), 0);
  EXPECT_EQ(get.CountStartingWith("Expect"), 0);

  // An empty POST still says it has no body.
  const Echo emptyPost(WebRequest(Url("/echo"), 1));
  // A POST without a body still announces a length of 0.
  EXPECT_TRUE(emptyPost.Has("Content-Length: 0"));
}

TEST_F(WebRequestTest, CallerHeadersAgainstTheDefaults) {
  const Echo normalized(Call{.url = Url("/echo"), .extraHeaders = "user-agent: tester/1"}.Run().result);
  EXPECT_TRUE(normalized.Has("User-Agent: tester/1"));
  EXPECT_EQ(normalized.CountStartingWith("User-Agent"), 1);

  const Echo raw(Call{.url = Url("/echo"), .extraHeaders = "user-agent: tester/1", .normalizeHeaderCase = false}
                     .Run()
                     .result);
  EXPECT_TRUE(raw.Has("user-agent: tester/1"));
  // The default User-Agent is left out even though the caller's name differs in case.
  EXPECT_EQ(raw.CountStartingWith("User-Agent"), 0);

  const Echo keepAlive(Call{.url = Url("/echo"), .extraHeaders = "Connection: keep-alive"}.Run().result);
  // "Connection: keep-alive" is removed, while any other Connection value is sent.
  EXPECT_EQ(keepAlive.CountStartingWith("Connection"), 0);
  const Echo close(Call{.url = Url("/echo"), .extraHeaders = "Connection: close"}.Run().result);
  EXPECT_TRUE(close.Has("Connection: close"));

  // Nothing but the block (and Host): no headers of the library's own.
  const Echo bare(Call{.url = Url("/echo"), .extraHeaders = "X-Only: 1\r\nX-Empty:", .completeHeaders = false}
                      .Run()
                      .result);
  // Without completion only Host and the caller's lines are sent. The empty-valued X-Empty still
  // arrives.
  EXPECT_EQ(bare.headers, (std::vector<std::string>{HostLine(), "X-Only: 1", "X-Empty: "}));
}

TEST_F(WebRequestTest, CookieLineCases) {
  struct Case {
    std::string extra;
    std::string cookies;
    bool complete;
    bool normalize;
    std::vector<std::string> cookieLines;
  };
  // Each row gives the cookie lines the server must see, compared by name without regard to the
  // case of the first letter.
  const std::vector<Case> cases = {
      {"", "a=1; b=2", true, true, {"Cookie: a=1; b=2"}},
      {"", "cookie: x=9", true, true, {"cookie: x=9"}},
      {"Cookie: mine=1", "a=1", true, true, {"Cookie: mine=1"}},
      {"cookie: mine=1", "a=1", true, false, {"cookie: mine=1"}},
      // Neither completing nor normalising: the cookie line follows an empty line
      // of the block, which is not sent.
      {"X-A: 1", "a=1", false, false, {"Cookie: a=1"}},
  };
  for (const Case& c : cases) {
    Call call{.url = Url("/echo"),
              .cookies = c.cookies,
              .extraHeaders = c.extra,
              .completeHeaders = c.complete,
              .normalizeHeaderCase = c.normalize};
    const Echo echo(call.Run().result);
    std::vector<std::string> cookieLines;
    for (const std::string& header : echo.headers) {
      if (header.starts_with("Cookie") || header.starts_with("cookie")) cookieLines.push_back(header);
    }
    EXPECT_EQ(cookieLines, c.cookieLines) << c.extra << " / " << c.cookies;
    EXPECT_EQ(call.status, "200 OK");
  }
}

TEST_F(WebRequestTest, SetCookieCollectionAndMerging) {
  Call fresh{.url = Url("/cookies")};
  fresh.Run();
  EXPECT_EQ(fresh.newCookies, "a=1; b=2");  // the lower-case set-cookie line is not collected
  EXPECT_EQ(fresh.cookies, "");

  Call merged{.url = Url("/cookies"), .cookies = "z=5; a=0"};
  merged.Run();
  // The server's a=1 replaces the held a=0, and the held z=5 follows the new items. With merging,
  // the new-cookies output receives the merged list too.
  EXPECT_EQ(merged.cookies, "a=1; b=2; z=5");
  EXPECT_EQ(merged.newCookies, "a=1; b=2; z=5");

  Call unmerged{.url = Url("/cookies"), .cookies = "z=5; a=0", .mergeCookies = false};
  unmerged.Run();
  EXPECT_EQ(unmerged.cookies, "z=5; a=0");
  // Without merging, the held cookies stay as given and only the server's items are collected.
  EXPECT_EQ(unmerged.newCookies, "a=1; b=2");

  // Cookies held on entry stay separate items.
  Call held{.url = Url("/cookies"), .newCookies = "old=1"};
  // Items already in the new-cookies output on entry come first, followed by the answer's items.
  held.Run();
  EXPECT_EQ(held.newCookies, "old=1; a=1; b=2");
}

TEST_F(WebRequestTest, RedirectsFollowedOrReturned) {
  Call returned{.url = Url("/redirect"), .noRedirect = true};
  returned.Run();
  // With noRedirect the 302 comes back whole: its status, its Location value and its body.
  EXPECT_EQ(returned.status, "302 Found");
  EXPECT_EQ(returned.location, "/target?via=redirect");
  EXPECT_EQ(returned.result, "<a href=\"/target\">moved</a>");

  Call followed{.url = Url("/redirect")};
  followed.Run();
  EXPECT_EQ(followed.status, "200 OK");
  // The target answers with the verb it received, so this shows the redirect was followed by GET.
  EXPECT_EQ(followed.result, "target reached by GET");
  EXPECT_EQ(followed.location, kUntouched);
  // After a followed redirect, the headers are those of the final answer only, and Location stays
  // untouched.
  EXPECT_EQ(followed.responseHeaders.find("302"), std::string::npos) << "headers of the final answer only";

  Call endless{.url = Url("/redirect-loop")};
  endless.Run();
  // A redirect loop ends as no response, with an empty result.
  EXPECT_EQ(endless.status, WebRequestFailureText(WebRequestFailure::kNoResponse));
  EXPECT_EQ(endless.result, "");
}

TEST_F(WebRequestTest, DeclaredCharsetDecodesTheBody) {
  struct Case {
    std::string path;
    std::string text;  // expected result
  };
  // Only a charset declared within the first 1024 bytes converts the body into code page 936. A
  // gbk declaration, an unknown charset or a late declaration leaves the bytes as read.
  const std::vector<Case> cases = {
      {"/meta-utf8", "<html><head><meta charset=\"utf-8\"></head><body>" + Gbk("中文页面") + "</body></html>"},
      // Declared gbk: left as read, although these bytes are UTF-8.
      {"/meta-gbk", Utf8("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
                         "</head><body>中文</body></html>")},
      // The declaration starts after the first 1024 bytes: ignored.
      {"/meta-late", "<html>" + std::string(1100, ' ') + Utf8("<meta charset=\"utf-8\">中文</html>")},
      {"/meta-big5", "<meta charset=\"big5\">" + Gbk("中文")},
      // A charset nobody knows leaves the text as read.
      {"/meta-unknown", "<meta charset=\"x-no-such-charset\">" + Gbk("中文")},
  };
  for (const Case& c : cases) {
    Call call{.url = Url(c.path)};
    call.Run();
    EXPECT_EQ(call.result, c.text) << c.path;
    EXPECT_EQ(call.status, "200 OK") << c.path;
  }
  Call utf8{.url = Url("/meta-utf8")};
  utf8.Run();
  // Charset conversion touches only the text result; the byte output keeps the UTF-8 as received.
  EXPECT_NE(std::string(utf8.responseBytes.begin(), utf8.responseBytes.end()).find(Utf8("中文页面")),
            std::string::npos)
      << "the bytes stay as received";
}

TEST_F(WebRequestTest, ZeroByteCutsTheTextNotTheBytes) {
  Call call{.url = Url("/zero")};
  call.Run();
  // The text result stops at the zero byte, while the byte output keeps all seven bytes.
  EXPECT_EQ(call.result, "abc");
  EXPECT_EQ(call.responseBytes, (ByteData{'a', 'b', 'c', 0, 'd', 'e', 'f'}));
}

TEST_F(WebRequestTest, LargeChunkedBodyArrivesWhole) {
  Call call{.url = Url("/chunked")};
  call.Run();
  // 3 MiB sent in chunks. The i % 251 pattern makes a dropped, repeated or reordered stretch show
  // at its first offset, unless the shift is a multiple of 251.
  ASSERT_EQ(call.responseBytes.size(), 3u * 1024 * 1024);
  for (size_t i = 0; i < call.responseBytes.size(); ++i) {
    if (call.responseBytes[i] != i % 251) FAIL() << "byte " << i;
  }
  EXPECT_EQ(call.result, "");  // the first byte is zero
}

TEST_F(WebRequestTest, StatusLineWithItsOwnReason) {
  Call call{.url = Url("/status")};
  call.Run();
  // The server's own reason phrase is kept as given.
  EXPECT_EQ(call.status, "404 Not Here At All");
  EXPECT_EQ(call.result, "missing");
}

TEST_F(WebRequestTest, DroppedConnectionKeepsThePartialBody) {
  Call call{.url = Url("/drop")};
  call.Run();
  // A connection dropped mid-body still gives 200 and the 5000 bytes that arrived.
  EXPECT_EQ(call.status, "200 OK");
  EXPECT_EQ(call.responseBytes.size(), 5000u);
  EXPECT_EQ(call.result, std::string(5000, 'x'));
}

TEST_F(WebRequestTest, TimeoutsEndWaits) {
  const auto start = std::chrono::steady_clock::now();
  Call silent{.url = Url("/silent"), .timeoutSeconds = 1};
  silent.Run();
  // Nothing arrived within the timeout, so every output except status keeps its sentinel.
  EXPECT_EQ(silent.status, WebRequestFailureText(WebRequestFailure::kNoResponse));
  EXPECT_EQ(silent.result, "");
  EXPECT_EQ(silent.responseHeaders, kUntouched);
  EXPECT_EQ(silent.responseBytes, ByteData{'u'});

  Call stalled{.url = Url("/stall-body"), .timeoutSeconds = 1};
  stalled.Run();
  // A body that stalls after its first bytes keeps what arrived, with the answer's status.
  EXPECT_EQ(stalled.status, "200 OK");
  EXPECT_EQ(stalled.result, "0123456789");

  // A body larger than the socket buffers, to a server that reads none of it.
  Call unread{.url = Url("/deaf"), .method = 1, .timeoutSeconds = 1, .postBytes = ByteData(32 << 20, 'b')};
  unread.Run();
  EXPECT_EQ(unread.status, WebRequestFailureText(WebRequestFailure::kSend));
  // Three 1 s timeouts should take about 3 s, so 9 s leaves room without letting a wait without a
  // timeout pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9)) << "three 1 s timeouts";
}

// The body is capped at kMaxWebBodyBytes, whether the answer announces its length
// or not; an answer that goes on for ever ends at the cap too. A failed answer
// writes nothing but its status.
TEST_F(WebRequestTest, BodyBeyondTheCapFails) {
  const std::string cap = std::to_string(kMaxWebBodyBytes);
  const std::string over = std::to_string(kMaxWebBodyBytes + 1);
  const std::string tooLarge = WebRequestFailureText(WebRequestFailure::kTooLarge);
  struct Case {
    std::string path;
    std::string status;
  };
  // Exactly kMaxWebBodyBytes is accepted and one byte more is refused, whether the length is
  // announced or not.
  const std::vector<Case> cases = {
      {"/body?announce=1&size=" + cap, "200 OK"},
      {"/body?announce=0&size=" + cap, "200 OK"},
      {"/body?announce=1&size=" + over, tooLarge},
      {"/body?announce=0&size=" + over, tooLarge},
      // Announced and never sent: refused without waiting for the bytes.
      {"/announce-only?size=" + over, tooLarge},
      {"/endless", tooLarge},
  };
  for (const Case& c : cases) {
    Call call{.url = Url(c.path), .timeoutSeconds = 5};
    call.Run();
    EXPECT_EQ(call.status, c.status) << c.path;
    if (c.status == "200 OK") {
      EXPECT_EQ(call.responseBytes.size(), kMaxWebBodyBytes) << c.path;
      EXPECT_EQ(call.result.size(), kMaxWebBodyBytes) << c.path;
    } else {
      EXPECT_EQ(call.result, "") << c.path;
      EXPECT_EQ(call.responseBytes, ByteData{'u'}) << c.path;
      // A refused answer writes only its status: the result is empty and the other outputs keep
      // their sentinels.
      EXPECT_EQ(call.responseHeaders, kUntouched) << c.path;
    }
  }
}

// A server that sends a byte every 200 ms never trips the stall limit; the total
// limit (kTotalTimeoutFactor x T) ends the request.
TEST_F(WebRequestTest, DribblingAnswerEndsAtTheTotalLimit) {
  Call call{.url = Url("/dribble"), .timeoutSeconds = 1};
  call.Run();
  // The result is a timed-out failure, not the partial body that a stall at 1115 keeps.
  EXPECT_EQ(call.status, WebRequestFailureText(WebRequestFailure::kTimedOut));
  EXPECT_EQ(call.result, "");
  EXPECT_EQ(call.responseBytes, ByteData{'u'});
}

// A signal handler needs C linkage, and it only sets the cancel flag.
extern "C" void CancelOnAlarm(int) { SetWebRequestsCancelled(true); }

// The cancel flag, set from a signal handler as the command line does, ends a
// request that waits for an answer, and refuses every request while it stays set.
TEST_F(WebRequestTest, CancelEndsTheRequestInProgressAndRefusesNewOnes) {
  const std::string cancelled = WebRequestFailureText(WebRequestFailure::kCancelled);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CancelOnAlarm;
  sigemptyset(&action.sa_mask);
  // The previous handler is saved so that it can be restored once the request returns.
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval alarmIn300ms{};
  alarmIn300ms.it_value.tv_usec = 300000;
  // it_interval stays zero, so the alarm fires once, 300 ms into the wait on /silent.
  ASSERT_EQ(setitimer(ITIMER_REAL, &alarmIn300ms, nullptr), 0);
  Call waiting{.url = Url("/silent")};
  waiting.Run();
  // The handler is restored before the checks, so a failed assertion cannot leave it installed.
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(waiting.status, cancelled);
  EXPECT_EQ(waiting.result, "");

  Call refused{.url = Url("/echo")};
  // The flag is still set, so this request is refused before anything is sent, and the headers
  // keep their sentinel.
  refused.Run();
  EXPECT_EQ(refused.status, cancelled);
  EXPECT_EQ(refused.responseHeaders, kUntouched);

  // Clearing the flag lets the later tests of the suite make requests again.
  SetWebRequestsCancelled(false);
  EXPECT_EQ(Call{.url = Url("/echo")}.Run().status, "200 OK");
}

TEST_F(WebRequestTest, FailuresBeforeAnAnswer) {
  // The "closed" server refuses the connection, which counts as a send failure, not a bad URL.
  Call refused{.url = servers_->Url("http", "closed", "/"), .timeoutSeconds = 2};
  refused.Run();
  EXPECT_EQ(refused.status, WebRequestFailureText(WebRequestFailure::kSend));
  EXPECT_EQ(refused.result, "");

  Call hungUp{.url = Url("/hangup")};
  hungUp.Run();
  EXPECT_EQ(hungUp.status, WebRequestFailureText(WebRequestFailure::kNoResponse));
  EXPECT_EQ(hungUp.responseHeaders, kUntouched);

  // Empty, wrong scheme, port above 65535, and CR LF in the path: each is refused before any
  // connection, and no output other than status is written.
  for (const std::string url : {"", "ftp://127.0.0.1/", "http://127.0.0.1:99999/", "http://127.0.0.1/\r\nX: 1"}) {
    Call call{.url = url, .cookies = "a=1", .newCookies = "b=2"};
    call.Run();
    EXPECT_EQ(call.status, WebRequestFailureText(WebRequestFailure::kBadUrl)) << url;
    EXPECT_EQ(call.result, "");
    EXPECT_EQ(call.cookies, "a=1");
    EXPECT_EQ(call.newCookies, "b=2");
    EXPECT_EQ(call.location, kUntouched);
    EXPECT_EQ(call.responseHeaders, kUntouched);
    EXPECT_EQ(call.responseBytes, ByteData{'u'});
  }

  // Normalising would drop the line; unnormalised it cannot be sent.
  Call badHeader{.url = Url("/echo"), .extraHeaders = "NoColonHere", .normalizeHeaderCase = false};
  badHeader.Run();
  EXPECT_EQ(badHeader.status, WebRequestFailureText(WebRequestFailure::kHeaders));
}

TEST_F(WebRequestTest, UrlWithoutPathRequestsTheRootWithoutItsQuery) {
  EXPECT_EQ(Echo(WebRequest(Url("?x=1"))).requestLine, "GET /");
  // Dot segments and the query are sent as written, and the fragment is never sent.
  EXPECT_EQ(Echo(WebRequest(Url("/a/../b?x=1#frag"))).requestLine, "GET /a/../b?x=1");
}

TEST_F(WebRequestTest, CertificateErrorsAreIgnored) {
  // Self-signed, expired and wrong-host certificates are all accepted.
  for (const char* server : {"https_self", "https_expired", "https_wrong"}) {
    Call call{.url = servers_->Url("https", server, "/echo")};
    call.Run();
    EXPECT_EQ(call.status, "200 OK") << server;
    EXPECT_EQ(Echo(call.result).requestLine, "GET /echo") << server;
  }
}

TEST_F(WebRequestTest, ServerCredentialsOnlyAsAPair) {
  const Echo both(Call{.url = Url("/echo"), .serverUser = "user", .serverPassword = "pass"}.Run().result);
  EXPECT_TRUE(both.Has("Authorization: Basic dXNlcjpwYXNz"));
  const Echo userOnly(Call{.url = Url("/echo"), .serverUser = "user"}.Run().result);
  // A user name without a password sends no Authorization line at all.
  EXPECT_EQ(userOnly.CountStartingWith("Authorization"), 0);
}

TEST_F(WebRequestTest, ProxyWithCredentials) {
  const std::string proxy = "127.0.0.1:" + std::to_string(servers_->Port("proxy"));
  Call plain{.url = Url("/echo"), .proxy = proxy, .proxyUser = "pu", .proxyPassword = "pp"};
  plain.Run();
  EXPECT_EQ(plain.status, "200 OK");
  // The test proxy reports, in X- headers of its answer, the credentials and the absolute-form
  // request line it received for plain HTTP.
  EXPECT_NE(plain.responseHeaders.find("X-Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  EXPECT_NE(plain.responseHeaders.find("X-Proxy-Request: GET " + Url("/echo") + " HTTP/1.1\r\n"),
            std::string::npos);
  EXPECT_EQ(Echo(plain.result).requestLine, "GET /echo");

  const std::string tlsUrl = servers_->Url("https", "https_self", "/echo");
  // An https URL goes through the proxy as a CONNECT tunnel.
  Call tunnel{.url = tlsUrl, .proxy = proxy, .proxyUser = "pu", .proxyPassword = "pp"};
  tunnel.Run();
  EXPECT_EQ(tunnel.status, "200 OK");
  EXPECT_EQ(Echo(tunnel.result).requestLine, "GET /echo");
  // Asking the proxy directly for /last-connect gives back the CONNECT line and the credentials of
  // the tunnel above.
  EXPECT_EQ(WebRequest("http://" + proxy + "/last-connect"),
            "CONNECT 127.0.0.1:" + std::to_string(servers_->Port("https_self")) + " HTTP/1.1 | Basic cHU6cHA=");
}

// Requests given one WebConnections take up the connection the previous one left
// (the server sees the same client port), over plain HTTP and TLS, and send and
// get exactly what requests of their own do; the connections close with the
// object (the fixture counts descriptors and threads).
TEST_F(WebRequestTest, RequestsSharingConnectionsTakeUpOneAndChangeNothingElse) {
  for (const std::string scheme : {"http", "https"}) {
    const auto url = [&](const std::string& path) {
      return scheme == "http" ? Url(path) : servers_->Url("https", "https_self", path);
    };
    // A request made without shared connections, as the reference for what the shared one must
    // match.
    Call alone{.url = url("/echo?x=1"), .cookies = "a=1", .extraHeaders = "X-Test: 1"};
    alone.Run();
    // The object lives for one loop pass, so its connections close before TearDown counts
    // descriptors and threads.
    WebConnections connections;
    Call first{.url = url("/peer"), .connections = &connections};
    Call second{.url = url("/peer"), .connections = &connections};
    Call shared{.url = url("/echo?x=1"), .cookies = "a=1", .extraHeaders = "X-Test: 1",
                .connections = &connections};
    EXPECT_EQ(first.Run().status, "200 OK") << scheme;
    // /peer answers with something that identifies the client's connection, so equal answers mean
    // one connection carried both requests.
    EXPECT_EQ(second.Run().result, first.result) << scheme << ": one connection for both";
    shared.Run();
    // Sharing a connection changes neither the result, nor the status, nor the merged cookies.
    EXPECT_EQ(shared.result, alone.result) << scheme;
    EXPECT_EQ(shared.status, alone.status) << scheme;
    EXPECT_EQ(shared.cookies, alone.cookies) << scheme;
    // Without sharing, each request connects anew.
    EXPECT_NE(Call{.url = url("/peer")}.Run().result, Call{.url = url("/peer")}.Run().result) << scheme;
  }
}

}  // namespace
}  // namespace liverec
