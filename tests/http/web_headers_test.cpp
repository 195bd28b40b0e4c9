// The text side of the web request: URL parts, the request header block, the lines
// handed to libcurl, and the status, Set-Cookie and Location lines of an answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/web_headers.h"
#include "http/web_request.h"
#include "platform/codepage.h"

namespace liverec {
namespace {

// Turns a UTF-8 source literal into code page 936 bytes by way of UTF-16, the form the code under
// test reads and writes.
std::string Gbk(const char* utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

constexpr const char* kUserAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
constexpr const char* kAccept = "Accept: text/html, application/xhtml+xml, */*";
// The defaults without the User-Agent line, for cases where the caller's own User-Agent takes the
// place of the default.
const std::string kDefaultsAfterUserAgent = std::string(kAccept) +
                                            "\r\nAccept-Encoding: gbk, GB2312\r\nAccept-Language: zh-cn";

TEST(WebTarget, TakesUrlsApart) {
  struct Case {
    std::string url;
    bool https;
    std::string host;
    int port;
    std::string objectName;
  };
  // Each row shows one rule. The default ports are 80 and 443, the scheme ignores letter case, the
  // fragment and user info are dropped, and IPv6 brackets stay in the host. A space becomes %20.
  // Code page 936 bytes become percent-escaped UTF-8. Dot segments are kept.
  const std::vector<Case> cases = {
      {"http://example.com/p/q?x=1&y=2#part", false, "example.com", 80, "/p/q?x=1&y=2"},
      {"https://example.com", true, "example.com", 443, "/"},
      {"HTTPS://example.com:8443/a", true, "example.com", 8443, "/a"},
      {"http://example.com?x=1", false, "example.com", 80, "/"},  // no path: the query stays home
      {"http://example.com#top", false, "example.com", 80, "/"},
      {"http://user:pw@example.com:81/x", false, "example.com", 81, "/x"},
      {"http://[::1]:8080/x", false, "[::1]", 8080, "/x"},
      {"http://example.com/a b", false, "example.com", 80, "/a%20b"},
      {"http://example.com/" + Gbk("中") + "?q=" + Gbk("文"), false, "example.com", 80, "/%E4%B8%AD?q=%E6%96%87"},
      {"http://example.com/./a/../b", false, "example.com", 80, "/./a/../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<WebTarget> target = ParseWebTarget(c.url);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->https, c.https);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->objectName, c.objectName);
  }
  // Writing a target back always spells out the port and, when the URL has no path, gives the bare
  // root without the query.
  EXPECT_EQ(WebTargetUrl(*ParseWebTarget("https://example.com?x=1")), "https://example.com:443/");
}

TEST(WebTarget, RefusesMalformedUrls) {
  // Refused for being empty, having no scheme or another scheme, an empty host, port 0 or 65536, a
  // non-digit port, an unclosed bracket, CR LF in the path, or a space in the host.
  for (const std::string url : {"", "example.com/p", "ftp://example.com/", "http://", "http://:80/",
                                "http://example.com:0/", "http://example.com:65536/", "http://example.com:8x/",
                                "http://[::1/", "http://example.com/a\r\nX-Injected: 1", "http://exa mple.com/"}) {
    EXPECT_FALSE(ParseWebTarget(url).has_value()) << url;
  }
}

TEST(RequestVerb, IndexesTheMethodTable) {
  // Indexes 0 to 7 name the verbs, and -1, 8 and 1000 fall back to GET.
  const std::vector<std::pair<int, std::string>> cases = {
      {-1, "GET"}, {0, "GET"}, {1, "POST"}, {2, "HEAD"}, {3, "PUT"}, {4, "OPTIONS"},
      {5, "DELETE"}, {6, "TRACE"}, {7, "CONNECT"}, {8, "GET"}, {1000, "GET"}};
  for (const auto& [method, verb] : cases) EXPECT_EQ(RequestVerb(method), verb) << method;
}

TEST(RequestHeaderBlock, BuildsStepByStep) {
  struct Case {
    const char* what;
    std::string extra;
    int method;
    std::string cookies;
    bool complete;
    bool normalize;
    std::string block;
  };
  const std::string defaults = std::string(kUserAgent) + "\r\n" + kDefaultsAfterUserAgent;
  // A normalised block has no final CR LF, while an unnormalised one keeps it. Without completion,
  // the added cookie line follows a leading CR LF, an empty line. A caller's cookie line in any
  // case wins over the cookies text.
  const std::vector<Case> cases = {
      {"defaults", "", 0, "", true, true, defaults + "\r\nCache-Control: no-cache"},
      {"post adds the form type", "", 1, "", true, true,
       defaults + "\r\nContent-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache"},
      {"put adds none", "", 3, "", true, true, defaults + "\r\nCache-Control: no-cache"},
      {"caller's content type", "content-type: text/plain", 1, "", true, true,
       "Content-Type: text/plain\r\n" + defaults + "\r\nCache-Control: no-cache"},
      {"lower-case user agent suppresses and is normalised", "user-agent: tester/1", 0, "", true, true,
       "User-Agent: tester/1\r\n" + kDefaultsAfterUserAgent + "\r\nCache-Control: no-cache"},
      {"no normalising keeps names and the last CR LF", "user-agent: tester/1", 0, "", true, false,
       "user-agent: tester/1\r\n" + kDefaultsAfterUserAgent + "\r\nCache-Control: no-cache\r\n"},
      {"keep-alive removed", "Connection: keep-alive", 0, "", true, true,
       defaults + "\r\nCache-Control: no-cache"},
      {"other connection value kept", "Connection: close", 0, "", true, true,
       "Connection: close\r\n" + defaults + "\r\nCache-Control: no-cache"},
      {"cookie text gets its name", "", 0, "a=1; b=2", false, true, "\r\nCookie: a=1; b=2\r\n"},
      {"cookie line sent as given", "", 0, "cookie: a=1", false, true, "\r\ncookie: a=1\r\n"},
      {"caller's cookie line wins", "COOKIE: mine=1", 0, "a=1", false, true, "COOKIE: mine=1"},
      {"raw block keeps an empty line before the cookie", "X-A: 1", 0, "a=1", false, false,
       "X-A: 1\r\n\r\nCookie: a=1\r\n"},
      {"nothing at all", "", 0, "", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRequestHeaderBlock(c.extra, c.method, c.cookies, c.complete, c.normalize), c.block) << c.what;
  }
}

TEST(CurlHeaderLines, KeepsTheBlockAndSuppressesLibcurlDefaults) {
  using Lines = std::vector<std::string>;
  // "Empty:" becomes "Empty;", and empty lines are dropped. A blank "Content-Type:" and "Expect:"
  // are appended when missing. The block's "accept: x" counts as Accept regardless of case, so no
  // blank Accept is added.
  EXPECT_EQ(CurlHeaderLines("A: 1\r\nEmpty:\r\n\r\naccept: x\r\n"),
            (Lines{"A: 1", "Empty;", "accept: x", "Content-Type:", "Expect:"}));
  // An empty block gives only the three blanking lines.
  EXPECT_EQ(CurlHeaderLines(""), (Lines{"Accept:", "Content-Type:", "Expect:"}));
  EXPECT_EQ(CurlHeaderLines("Content-Type: a/b\r\nExpect: 100-continue\r\nAccept: */*"),
            (Lines{"Content-Type: a/b", "Expect: 100-continue", "Accept: */*"}));
  // Refused: a line without a colon, an empty name, a bare LF or CR, and a line of only a space.
  for (const char* bad : {"NoColon", ": value", "A: 1\nB: 2", "A: 1\rB: 2", "A: 1\r\n \r\n"}) {
    EXPECT_FALSE(CurlHeaderLines(bad).has_value()) << bad;
  }
}

TEST(ResponseHeaderLines, StatusCookiesAndLocation) {
  // The status text is everything after the protocol token on the first line. A line without a
  // code gives an empty text.
  EXPECT_EQ(StatusTextOf("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"), "200 OK");
  EXPECT_EQ(StatusTextOf("HTTP/1.0 404 Not Here At All\r\n\r\n"), "404 Not Here At All");
  EXPECT_EQ(StatusTextOf("HTTP/1.1 204"), "204");
  EXPECT_EQ(StatusTextOf("HTTP/1.1"), "");

  // Items are trimmed, a line with nothing before the first ';' gives an empty item, and the name
  // must open the line with its exact case and one space.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cookies = {
      {"Set-Cookie: a=1; Path=/", "a=1"},
      {"Set-Cookie: b=2", "b=2"},
      {"Set-Cookie:   e=5  ", "e=5"},
      {"Set-Cookie: ; Path=/", ""},
      {"set-cookie: c=3", std::nullopt},
      {"Set-Cookie:d=4", std::nullopt},
      {"X-Note: Set-Cookie: f=6", std::nullopt},
  };
  for (const auto& [line, item] : cookies) EXPECT_EQ(SetCookieItem(line), item) << line;

  // Unlike Set-Cookie, Location ignores letter case but still needs the space after the colon.
  EXPECT_EQ(LocationValue("Location: /x?y=1"), "/x?y=1");
  EXPECT_EQ(LocationValue("LOCATION: http://a/"), "http://a/");
  EXPECT_EQ(LocationValue("Location:/x"), std::nullopt);
  EXPECT_EQ(LocationValue("Locations: x"), std::nullopt);
}

TEST(WebRequestFailureText, NumberedCodePage936Texts) {
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kPlatform), Gbk("700 当前系统不支持WinHttp服务!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kBadUrl), Gbk("701 解析URL地址失败!"));
  // The certificate-options text is the only one without a number.
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kCertificateOptions), Gbk("忽略错误/证书错误  失败！"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kSend), Gbk("711 发送请求失败!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kNoResponse), Gbk("712 服务器未响应!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kRead), Gbk("713 读取数据失败!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kTooLarge), Gbk("714 响应数据过大!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kTimedOut), Gbk("715 请求超时!"));
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kCancelled), Gbk("716 请求已取消!"));
  // Code page 936, not the source's UTF-8: "发" is B7 A2.
  EXPECT_EQ(WebRequestFailureText(WebRequestFailure::kSend).substr(4, 2), "\xB7\xA2");
}

// Status texts read back: every failure's text names it, an answer's status names none.
TEST(WebRequestFailureText, ReadBackFromAStatus) {
  for (const WebRequestFailure failure :
       {WebRequestFailure::kPlatform, WebRequestFailure::kCertificateOptions, WebRequestFailure::kRead,
        WebRequestFailure::kCancelled}) {
    EXPECT_EQ(WebRequestFailureOf(WebRequestFailureText(failure)), failure) << WebRequestFailureText(failure);
  }
  // A bare "712" is not a failure text, nor is an empty status.
  for (const char* status : {"200 OK", "404 Not Found", "", "712"}) {
    EXPECT_EQ(WebRequestFailureOf(status), std::nullopt) << status;
  }
}

}  // namespace
}  // namespace liverec
