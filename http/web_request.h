#pragma once
// WebRequest: the program's one general-purpose HTTP(S) client call, on libcurl.
//
// One synchronous request on the calling thread. Every libcurl handle it uses is
// created for the call and released before it returns; no connection, cookie or
// handle survives from one call to the next. Failures are never shown to the user:
// they come back as a numbered text in `status` and an empty result.
//
// Bounds: every wait for the network is limited by the timeout T, the whole
// request by kTotalTimeoutFactor x T, the answer's body by kMaxWebBodyBytes, and a
// request ends at once when WebRequestsCancelled() (http/web_cancel.h) is set.
//
// Threads: any thread may call it; calls on different threads share nothing. On
// the UI thread it lets pending UI events be processed while it waits (after each
// response header line, after the charset step, before returning, and every few
// tens of milliseconds while the transfer waits), so the window stays responsive
// and a nested call from an event handler is possible. It takes no lock.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/web_connections.h"
#include "platform/codepage.h"

namespace liverec {

// The largest answer body one request accepts. Share pages and room information
// are a few kilobytes; a longer body ends the request with "714 响应数据过大!" as soon
// as it is announced or read, so an endless answer cannot exhaust the memory.
inline constexpr std::size_t kMaxWebBodyBytes = 8 * 1024 * 1024;

// A request ends with "715 请求超时!" once it has taken this many times its timeout T
// (60 s for the default T of 30 s), however steadily a server dribbles bytes.
inline constexpr int kTotalTimeoutFactor = 2;

// The failures of WebRequest, each with its status text (WebRequestFailureText).
// The numbers are those of the texts; 706 does not exist.
enum class WebRequestFailure {
  kPlatform,            // 700: libcurl cannot be loaded, lacks HTTP/HTTPS or cannot start
  kBadUrl,              // 701: the URL is empty, not http(s), or malformed
  kSession,             // 702: no transfer handle, or the proxy was refused
  kConnectionTarget,    // 703: the target URL was refused
  kRequest,             // 704: the verb or the request options were refused
  kTimeouts,            // 705: the timeouts were refused
  kCredentials,         // 707: server or proxy credentials were refused
  kCertificateOptions,  // the option that ignores certificate errors was refused
  kCookieEngine,        // 708: libcurl's own cookie handling could not be turned off
  kRedirectOptions,     // 709: the redirect options were refused
  kHeaders,             // 710: a header line is malformed or was refused
  kSend,                // 711: resolve, connect, TLS handshake or sending failed
  kNoResponse,          // 712: no (final) answer within the timeout, or a broken one
  kRead,                // 713: the body could not be read to its end
  kTooLarge,            // 714: the body is longer than kMaxWebBodyBytes
  kTimedOut,            // 715: the request took longer than kTotalTimeoutFactor x T
  kCancelled,           // 716: WebRequestsCancelled() was set
  // New failures go before kCancelled: WebRequestFailureOf walks the values up to it.
};

// The status text of a failure, in code page 936 ("711 发送请求失败!" ...).
std::string WebRequestFailureText(WebRequestFailure failure);

// The failure whose text `status` is; std::nullopt for the status text of an
// answer ("200 OK", "404 Not Found").
std::optional<WebRequestFailure> WebRequestFailureOf(std::string_view status);

// Performs one request and returns the response body as text (code page 936 as far
// as the server's bytes are; cut at the first zero byte; decoded from a charset
// declared in a <meta> tag within the first 1024 bytes unless that is gbk/gb2312).
// The result is empty on every failure except a failure while reading the body
// (713), which keeps what was read; a body over the cap (714), the total time
// limit (715) and a cancel (716) are failures like the others.
//
// Parameters, in order (pointers: nullptr means "left out"; an out parameter left
// out is not written, and a path that fails before the step that writes an output
// leaves that output as it was):
//  url                 http:// or https:// URL (code page 936). Without a path the
//                      request goes to "/" and the URL's query is not sent.
//  method              0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE,
//                      7 CONNECT; any other value sends GET.
//  postText            request body, used when `postBytes` is empty. It goes with
//                      any verb except HEAD, which sends none.
//  cookies             in/out: cookie text to send ("a=1; b=2", or a whole
//                      "Cookie: ..." line). After an answer, with `mergeCookies` on
//                      and a non-empty value, it receives the merged cookies.
//  newCookies          in/out: the cookies the answer set ("a=1; b=2") are appended
//                      to it (joined with "; " when it held cookies already); merged
//                      with `cookies` like above.
//  extraHeaders        the caller's request header lines, separated by CR LF.
//  responseHeaders     out: the raw header text of the final answer (status line,
//                      header lines, each ending in CR LF, then an empty line).
//  noRedirect          true: a 3xx answer is returned itself (body, status,
//                      Location); false: redirects are followed.
//  serverUser/Password Basic credentials for the server (used when both are set).
//  proxy               "host:port" of an HTTP proxy; empty: no proxy (the
//                      environment's proxy variables are ignored).
//  proxyUser/Password  Basic credentials for the proxy (used when both are set).
//  timeoutSeconds      T: limit for resolve+connect and for each wait for data
//                      while sending or receiving; 0 or less: 30 seconds. The whole
//                      request may take kTotalTimeoutFactor x T.
//  location            out: the value of the answer's Location line, when it has one.
//  status              out: "200 OK" (code and reason phrase of the final answer), or
//                      the failure text.
//  responseBytes       out: the body bytes exactly as received.
//  mergeCookies        merge `cookies` with the received cookies (see cookies.h).
//  completeHeaders     add the default request headers the block lacks.
//  postBytes           request body as bytes; wins over `postText` when not empty.
//  normalizeHeaderCase capitalise the header names of the request block.
//  connections         where the request takes up a connection an earlier request
//                      left open to the same place, and leaves its own when it ends
//                      (web_connections.h); null: connected for this call alone.
std::string WebRequest(const std::string& url,
                       int method = 0,
                       const std::string& postText = {},
                       std::string* cookies = nullptr,
                       std::string* newCookies = nullptr,
                       const std::string& extraHeaders = {},
                       std::string* responseHeaders = nullptr,
                       bool noRedirect = false,
                       const std::string& serverUser = {},
                       const std::string& serverPassword = {},
                       const std::string& proxy = {},
                       const std::string& proxyUser = {},
                       const std::string& proxyPassword = {},
                       int timeoutSeconds = 0,
                       std::string* location = nullptr,
                       std::string* status = nullptr,
                       ByteData* responseBytes = nullptr,
                       bool mergeCookies = true,
                       bool completeHeaders = true,
                       const ByteData& postBytes = {},
                       bool normalizeHeaderCase = true,
                       WebConnections* connections = nullptr);

}  // namespace liverec
