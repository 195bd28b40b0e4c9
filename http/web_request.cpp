#include "http/web_request.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "http/cookies.h"
#include "http/curl_handles.h"
#include "http/web_cancel.h"
#include "http/web_headers.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/text_routines.h"
#include "platform/ui.h"
#include "script/automation_object.h"
#include "script/regex_object.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeoutMilliseconds = 30000;
constexpr int kMaxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;
constexpr long kMaxRedirects = 10;
// How long the transfer loop sleeps in curl_multi_poll before it lets pending UI
// events be processed again.
constexpr int kEventIntervalMilliseconds = 50;
constexpr std::string_view kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
constexpr std::size_t kCharsetSearchBytes = 1024;

// Why a transfer was ended before libcurl finished it: a bound of ours.
enum class TransferCut { kNone, kStalled, kBodyTooLarge, kTotalTime, kCancelled };

// What the callbacks of one transfer record. Owned by the calling thread; libcurl
// runs the callbacks on that thread, inside curl_multi_perform.
struct Transfer {
  CURL* easy = nullptr;
  bool followsRedirects = false;
  bool requestStarted = false;    // a connection stands and the request is on its way
  bool requestSent = false;       // the request and its body are out, or an answer came
  bool finalHeadersDone = false;  // the header text below is complete and is the answer's
  std::string headers;            // raw header text of the latest answer
  // The body bytes, at most kMaxWebBodyBytes. Kept as a string so that it can
  // become the result text without a copy.
  std::string body;
  TransferCut cut = TransferCut::kNone;
  Clock::time_point lastActivity = Clock::now();  // when a byte last moved
  curl_off_t bodyBytes = 0;                       // request body bytes to send
  curl_off_t uploadedBytes = 0;                   // body bytes of this hop sent so far
};

// The multi handle of one request: the one its WebConnections keeps, when they
// lend it, else one of its own. Declared before the easy handle, so that it is
// given back (or released) after the easy handle is gone.
class RequestMulti {
 public:
  explicit RequestMulti(WebConnections* connections) {
    if (connections != nullptr) multi_ = static_cast<CURLM*>(connections->BorrowMulti());
    if (multi_ != nullptr) {
      lender_ = connections;
    } else {
      own_.reset(Curl().multi_init());
      multi_ = own_.get();
    }
  }
  ~RequestMulti() {
    if (lender_ != nullptr) lender_->ReturnMulti();
  }
  RequestMulti(const RequestMulti&) = delete;
  RequestMulti& operator=(const RequestMulti&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
  WebConnections* lender_ = nullptr;
  MultiHandle own_;
};

// True when a complete header text is the answer the caller gets, not an interim
// 1xx answer nor a redirect that libcurl follows.
bool IsFinalAnswer(std::string_view headers, bool followsRedirects) {
  const size_t space = headers.find(' ');
  if (space == std::string_view::npos) return true;
  int code = 0;
  for (size_t i = space + 1; i < headers.size() && i < space + 4; ++i) {
    if (headers[i] < '0' || headers[i] > '9') return true;
    code = code * 10 + (headers[i] - '0');
  }
  if (code < 200) return false;
  if (!followsRedirects || code < 300 || code >= 400 || code == 304) return true;
  for (const std::string& line : SplitText(headers, "\r\n")) {
    if (EqualsIgnoreAsciiCase(line.substr(0, 9), "Location:")) return false;
  }
  return true;
}

// The length the answer announces (Content-Length), -1 when it names none.
curl_off_t AnnouncedBodyLength(CURL* easy) {
  curl_off_t length = -1;
  if (Curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

// Once the final answer's headers are complete: a body announced beyond
// kMaxWebBodyBytes is refused before any of it is read, and one within the cap is
// reserved at once, so the body is never copied while it grows.
bool AcceptAnnouncedBody(Transfer& transfer) {
  const curl_off_t announced = AnnouncedBodyLength(transfer.easy);
  if (announced > static_cast<curl_off_t>(kMaxWebBodyBytes)) {
    transfer.cut = TransferCut::kBodyTooLarge;
    return false;
  }
  if (announced > 0) transfer.body.reserve(static_cast<size_t>(announced));
  return true;
}

// Keeps the header text of the latest answer. A short count (a refused body)
// makes libcurl end the transfer with a write error.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.lastActivity = Clock::now();
  transfer.requestSent = true;
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
    transfer.finalHeadersDone = false;
  }
  transfer.headers.append(line);
  if (line == "\r\n" || line == "\n") {
    transfer.finalHeadersDone = IsFinalAnswer(transfer.headers, transfer.followsRedirects);
    if (transfer.finalHeadersDone && !AcceptAnnouncedBody(transfer)) return 0;
  }
  return line.size();
}

// Appends body bytes up to kMaxWebBodyBytes; a body that grows beyond it ends
// the transfer (a short count makes libcurl stop with a write error).
size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.lastActivity = Clock::now();
  if (length > kMaxWebBodyBytes - transfer.body.size()) {
    transfer.cut = TransferCut::kBodyTooLarge;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

int OnRequestStart(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.requestStarted = true;
  transfer.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

bool SetCallbacks(CURL* easy, Transfer& transfer) {
  return CurlSet(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine) && CurlSet(easy, CURLOPT_HEADERDATA, &transfer) &&
         CurlSet(easy, CURLOPT_WRITEFUNCTION, &OnBodyData) && CurlSet(easy, CURLOPT_WRITEDATA, &transfer) &&
         CurlSet(easy, CURLOPT_PREREQFUNCTION, &OnRequestStart) &&
         CurlSet(easy, CURLOPT_PREREQDATA, &transfer);
}

// The verb and the body. POST is libcurl's own POST, so that a 301/302/303 answer
// turns it into a GET as browsers do; the other verbs are sent by name. A body goes
// with any verb; HEAD asks for no answer body.
bool SetVerbAndBody(CURL* easy, int method, const ByteData& body) {
  static const char kNoBytes[] = "";
  const std::string_view verb = RequestVerb(method);
  bool ok = true;
  if (verb == "HEAD") ok = CurlSet(easy, CURLOPT_NOBODY, 1L);
  if (verb == "POST" || !body.empty()) {
    const char* bytes = body.empty() ? kNoBytes : reinterpret_cast<const char*>(body.data());
    ok = ok && CurlSet(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         CurlSet(easy, CURLOPT_POSTFIELDS, bytes);
  } else if (verb == "GET") {
    ok = ok && CurlSet(easy, CURLOPT_HTTPGET, 1L);
  }
  if (verb != "POST") ok = ok && CurlSet(easy, CURLOPT_CUSTOMREQUEST, std::string(verb).c_str());
  return ok;
}

// Notes body bytes sent since the last round as activity, and when the whole
// request is out.
void NoteUpload(CURL* easy, Transfer& transfer) {
  curl_off_t uploaded = 0;
  if (Curl().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) return;
  if (uploaded != transfer.uploadedBytes) {
    transfer.uploadedBytes = uploaded;
    transfer.lastActivity = Clock::now();
  }
  if (transfer.requestStarted && uploaded >= transfer.bodyBytes) transfer.requestSent = true;
}

// Runs the transfer to its end on the calling thread. Between rounds it lets
// pending UI events be processed. It cuts the transfer (and says why in
// `transfer.cut`) when the cancel flag is set, when it has run for `totalLimit`,
// or when its request is out and it moves no byte for `stallLimit`.
CURLcode RunTransfer(CURLM* multi, CURL* easy, Transfer& transfer, std::chrono::milliseconds stallLimit,
                     std::chrono::milliseconds totalLimit) {
  if (Curl().multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  const Clock::time_point start = Clock::now();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (Curl().multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    NoteUpload(easy, transfer);
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = Curl().multi_info_read(multi, &queued);
      result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (WebRequestsCancelled()) {
      transfer.cut = TransferCut::kCancelled;
    } else if (now - start >= totalLimit) {
      transfer.cut = TransferCut::kTotalTime;
    } else if (transfer.requestStarted && now - transfer.lastActivity >= stallLimit) {
      transfer.cut = TransferCut::kStalled;
    }
    if (transfer.cut != TransferCut::kNone) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    ProcessPendingEvents();
    if (Curl().multi_poll(multi, nullptr, 0, kEventIntervalMilliseconds, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  Curl().multi_remove_handle(multi, easy);
  return result;
}

// Why a transfer did not succeed. A bound of ours names itself. Otherwise it is
// the step it failed at: until the request with its body was out it could not be
// sent; until the answer's headers were complete no answer came; afterwards the
// body could not be read to its end.
WebRequestFailure ClassifyTransferFailure(CURLcode result, const Transfer& transfer) {
  switch (transfer.cut) {
    case TransferCut::kBodyTooLarge:
      return WebRequestFailure::kTooLarge;
    case TransferCut::kTotalTime:
      return WebRequestFailure::kTimedOut;
    case TransferCut::kCancelled:
      return WebRequestFailure::kCancelled;
    case TransferCut::kNone:
    case TransferCut::kStalled:
      break;
  }
  if (transfer.finalHeadersDone) return WebRequestFailure::kRead;
  if (!transfer.requestSent || result == CURLE_SEND_ERROR) return WebRequestFailure::kSend;
  return WebRequestFailure::kNoResponse;
}

// The body decoded from `charset` by an "Adodb.Stream" object; std::nullopt when the
// object is missing, does not know the charset, or any step of it fails.
std::optional<std::string> DecodeWithStream(std::string_view bytes, const std::string& charset) {
  AutomationObject stream;
  if (!stream.Create("Adodb.Stream")) return std::nullopt;
  constexpr int kTypeBinary = 1;
  constexpr int kTypeText = 2;
  constexpr int kModeReadWrite = 3;
  const bool loaded = stream.Write("Type", {kTypeBinary}) && stream.Write("Mode", {kModeReadWrite}) &&
                      stream.Call("Open") && stream.Call("Write", {ByteData(bytes.begin(), bytes.end())}) &&
                      stream.Write("Position", {0}) && stream.Write("Type", {kTypeText}) &&
                      stream.Write("Charset", {charset});
  const Variant decoded = loaded ? stream.CallVariant("ReadText") : Variant();
  stream.Call("Close");
  if (decoded.kind() != Variant::Kind::String) return std::nullopt;
  return VariantText(decoded);
}

// One debug line per request: its verb and URL, how it ended and how long it took.
// `outcome` is a status or failure text (code page 936).
void LogRequest(int method, const std::string& url, const std::string& outcome, std::string_view detail,
                Clock::time_point start) {
  if (!LogEnabled(LogLevel::kDebug)) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " in %.2f s", seconds);
  Log(LogLevel::kDebug, "http",
      std::string(RequestVerb(method)) + " " + AnsiToUtf8(url) + ": " + AnsiToUtf8(outcome) + std::string(detail) +
          elapsed);
}

// Appends one received cookie item and its separator to the cookie text collected
// so far, joining it to cookies the text held already.
void AppendCookieItem(std::string& collected, const std::string& item) {
  if (!collected.empty() && !collected.ends_with("; ")) collected += collected.ends_with(';') ? " " : "; ";
  collected += item;
  collected += "; ";
}

}  // namespace

namespace {

constexpr int kFailureCount = static_cast<int>(WebRequestFailure::kCancelled) + 1;

const char* FailureUtf8(WebRequestFailure failure) {
  const char* utf8 = "";
  switch (failure) {
    case WebRequestFailure::kPlatform: utf8 = "700 当前系统不支持WinHttp服务!"; break;
    case WebRequestFailure::kBadUrl: utf8 = "701 解析URL地址失败!"; break;
    case WebRequestFailure::kSession: utf8 = "702 创建WinHttp会话失败!"; break;
    case WebRequestFailure::kConnectionTarget: utf8 = "703 创建WinHttp连接失败!"; break;
    case WebRequestFailure::kRequest: utf8 = "704 创建WinHttp请求失败!"; break;
    case WebRequestFailure::kTimeouts: utf8 = "705 设置超时时间失败!"; break;
    case WebRequestFailure::kCredentials: utf8 = "707 设置代理凭证失败!"; break;
    case WebRequestFailure::kCertificateOptions: utf8 = "忽略错误/证书错误  失败！"; break;
    case WebRequestFailure::kCookieEngine: utf8 = "708 禁止自动设置Cookies失败!"; break;
    case WebRequestFailure::kRedirectOptions: utf8 = "709 重定向设置失败!"; break;
    case WebRequestFailure::kHeaders: utf8 = "710 设置协议头失败!"; break;
    case WebRequestFailure::kSend: utf8 = "711 发送请求失败!"; break;
    case WebRequestFailure::kNoResponse: utf8 = "712 服务器未响应!"; break;
    case WebRequestFailure::kRead: utf8 = "713 读取数据失败!"; break;
    case WebRequestFailure::kTooLarge: utf8 = "714 响应数据过大!"; break;
    case WebRequestFailure::kTimedOut: utf8 = "715 请求超时!"; break;
    case WebRequestFailure::kCancelled: utf8 = "716 请求已取消!"; break;
  }
  return utf8;
}

// Every failure's text in code page 936, converted once: a room check asks
// whether each answer's status is one of them.
const std::array<std::string, kFailureCount>& FailureTexts() {
  static const std::array<std::string, kFailureCount> texts = [] {
    std::array<std::string, kFailureCount> converted;
    for (int value = 0; value < kFailureCount; ++value) {
      converted[static_cast<std::size_t>(value)] = Utf8ToAnsi(FailureUtf8(static_cast<WebRequestFailure>(value)));
    }
    return converted;
  }();
  return texts;
}

}  // namespace

std::string WebRequestFailureText(WebRequestFailure failure) {
  return FailureTexts()[static_cast<std::size_t>(failure)];
}

std::optional<WebRequestFailure> WebRequestFailureOf(std::string_view status) {
  const std::array<std::string, kFailureCount>& texts = FailureTexts();
  for (int value = 0; value < kFailureCount; ++value) {
    if (status == texts[static_cast<std::size_t>(value)]) return static_cast<WebRequestFailure>(value);
  }
  return std::nullopt;
}

std::string WebRequest(const std::string& url, int method, const std::string& postText,
                       std::string* cookies, std::string* newCookies, const std::string& extraHeaders,
                       std::string* responseHeaders, bool noRedirect, const std::string& serverUser,
                       const std::string& serverPassword, const std::string& proxy,
                       const std::string& proxyUser, const std::string& proxyPassword, int timeoutSeconds,
                       std::string* location, std::string* status, ByteData* responseBytes,
                       bool mergeCookies, bool completeHeaders, const ByteData& postBytes,
                       bool normalizeHeaderCase, WebConnections* connections) {
  const Clock::time_point start = Clock::now();
  // A failed step writes its text and ends the call with an empty result. Option
  // calls that fail for credentials, certificates, cookies or redirects return at
  // once; every other ending first lets pending UI events be processed.
  const auto fail = [&](WebRequestFailure failure) {
    const std::string text = WebRequestFailureText(failure);
    LogRequest(method, url, text, "", start);
    if (status != nullptr) *status = text;
    return std::string();
  };
  const auto failWithEvents = [&fail](WebRequestFailure failure) {
    std::string empty = fail(failure);
    ProcessPendingEvents();
    return empty;
  };

  if (WebRequestsCancelled()) return failWithEvents(WebRequestFailure::kCancelled);
  if (!Curl().Loaded()) return failWithEvents(WebRequestFailure::kPlatform);
  const std::optional<WebTarget> target = ParseWebTarget(url);
  if (!target) return failWithEvents(WebRequestFailure::kBadUrl);

  // What the transfer reads and records outlives the handles that use it.
  const ByteData body = !postBytes.empty() ? postBytes : ByteData(postText.begin(), postText.end());
  Transfer transfer;
  transfer.followsRedirects = !noRedirect;
  transfer.bodyBytes = RequestVerb(method) == "HEAD" ? 0 : static_cast<curl_off_t>(body.size());
  HeaderList headerList;
  // Handles of this call, released on every path (the multi handle last).
  const RequestMulti multi(connections);
  const EasyHandle easyHandle(Curl().easy_init());
  CURL* const easy = easyHandle.get();
  transfer.easy = easy;
  // A proxy given as host:port is an HTTP proxy: plain requests go to it with the
  // whole URL, HTTPS requests through a CONNECT tunnel. An empty proxy also
  // overrides the environment's proxy variables.
  if (multi.get() == nullptr || !easy || !CurlSet(easy, CURLOPT_NOSIGNAL, 1L) ||
      !CurlSet(easy, CURLOPT_PROXY, proxy.c_str()) ||
      !CurlSet(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP))) {
    return failWithEvents(WebRequestFailure::kSession);
  }
  // Connections, TLS sessions and name lookups of earlier requests of the same work.
  if (void* const share = connections != nullptr ? connections->Handle() : nullptr;
      share != nullptr && !CurlSet(easy, CURLOPT_SHARE, share)) {
    return failWithEvents(WebRequestFailure::kSession);
  }

  // One limit T for resolve plus connect (libcurl's connect timeout), and for each
  // wait for data while sending or receiving (the stall limit of RunTransfer).
  // Seconds beyond what an int of milliseconds holds wait as long as it can.
  const int timeoutMilliseconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, kMaxTimeoutSeconds) * 1000
                                                     : kDefaultTimeoutMilliseconds;
  if (!CurlSet(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMilliseconds))) {
    return failWithEvents(WebRequestFailure::kTimeouts);
  }

  if (!CurlSet(easy, CURLOPT_URL, WebTargetUrl(*target).c_str()) || !CurlSet(easy, CURLOPT_PATH_AS_IS, 1L) ||
      !CurlSet(easy, CURLOPT_PROTOCOLS_STR, "http,https")) {
    return failWithEvents(WebRequestFailure::kConnectionTarget);
  }

  // HTTP/1.1 keeps the status line in the "HTTP/1.1 200 OK" form the status text is cut from.
  if (!CurlSet(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ||
      !SetVerbAndBody(easy, method, body) || !SetCallbacks(easy, transfer)) {
    return failWithEvents(WebRequestFailure::kRequest);
  }

  if (!serverUser.empty() && !serverPassword.empty()) {
    if (!CurlSet(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)) ||
        !CurlSet(easy, CURLOPT_USERNAME, serverUser.c_str()) ||
        !CurlSet(easy, CURLOPT_PASSWORD, serverPassword.c_str())) {
      return fail(WebRequestFailure::kCredentials);
    }
  }
  if (!proxyUser.empty() && !proxyPassword.empty()) {
    if (!CurlSet(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)) ||
        !CurlSet(easy, CURLOPT_PROXYUSERNAME, proxyUser.c_str()) ||
        !CurlSet(easy, CURLOPT_PROXYPASSWORD, proxyPassword.c_str())) {
      return fail(WebRequestFailure::kCredentials);
    }
  }

  // Certificate errors (unknown issuer, wrong host name, expired) are ignored for
  // every request, as they are for the proxy.
  if (!CurlSet(easy, CURLOPT_SSL_VERIFYPEER, 0L) || !CurlSet(easy, CURLOPT_SSL_VERIFYHOST, 0L) ||
      !CurlSet(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 0L) || !CurlSet(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 0L)) {
    return fail(WebRequestFailure::kCertificateOptions);
  }

  // Cookies travel only in the header block: libcurl's cookie engine stays off.
  if (!CurlSet(easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr))) {
    return fail(WebRequestFailure::kCookieEngine);
  }

  if (!CurlSet(easy, CURLOPT_FOLLOWLOCATION, noRedirect ? 0L : 1L) ||
      !CurlSet(easy, CURLOPT_MAXREDIRS, kMaxRedirects) || !CurlSet(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) {
    return fail(WebRequestFailure::kRedirectOptions);
  }

  const std::string cookiesToSend = cookies != nullptr ? *cookies : std::string();
  const std::string block =
      BuildRequestHeaderBlock(extraHeaders, method, cookiesToSend, completeHeaders, normalizeHeaderCase);
  const std::optional<std::vector<std::string>> headerLines = CurlHeaderLines(block);
  if (!headerLines) return failWithEvents(WebRequestFailure::kHeaders);
  for (const std::string& line : *headerLines) {
    curl_slist* const head = Curl().slist_append(headerList.get(), line.c_str());
    if (head == nullptr) return failWithEvents(WebRequestFailure::kHeaders);
    if (head != headerList.get()) headerList.reset(head);  // only the first append makes a new head
  }
  if (!CurlSet(easy, CURLOPT_HTTPHEADER, headerList.get()) || !CurlSet(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) {
    return failWithEvents(WebRequestFailure::kHeaders);
  }

  const std::chrono::milliseconds timeout(timeoutMilliseconds);
  const CURLcode result = RunTransfer(multi.get(), easy, transfer, timeout, kTotalTimeoutFactor * timeout);
  if (result != CURLE_OK) {
    const WebRequestFailure failure = ClassifyTransferFailure(result, transfer);
    // A body cut short keeps what was read; its complete headers give the status text.
    if (failure != WebRequestFailure::kRead) return failWithEvents(failure);
  }

  // The final answer's headers: status text, Set-Cookie items, Location.
  if (responseHeaders != nullptr) *responseHeaders = transfer.headers;
  if (status != nullptr) *status = StatusTextOf(transfer.headers);
  std::string receivedCookies = newCookies != nullptr ? *newCookies : std::string();
  for (const std::string& line : SplitText(transfer.headers, "\r\n")) {
    if (const std::optional<std::string> item = SetCookieItem(line)) AppendCookieItem(receivedCookies, *item);
    if (const std::optional<std::string> value = LocationValue(line); value && location != nullptr) {
      *location = *value;
    }
    ProcessPendingEvents();
  }
  if (receivedCookies.ends_with("; ")) receivedCookies.resize(receivedCookies.size() - 2);
  if (mergeCookies && !cookiesToSend.empty()) {
    receivedCookies = MergeCookies(cookiesToSend, receivedCookies);
    if (cookies != nullptr) *cookies = receivedCookies;
  }
  if (newCookies != nullptr) *newCookies = receivedCookies;

  // The body: bytes whole, text up to the first zero byte, decoded again when a
  // <meta> tag near the top declares a charset other than the program's own. The
  // search reads only the first bytes, so the whole text is made once, decoded or
  // as read; read as it is, the body itself becomes the text.
  LogRequest(method, url, StatusTextOf(transfer.headers),
             ", " + std::to_string(transfer.body.size()) + (result == CURLE_OK ? " bytes" : " bytes, cut short"),
             start);
  if (responseBytes != nullptr) *responseBytes = ByteData(transfer.body.begin(), transfer.body.end());
  std::optional<std::string> decoded;
  RegexObject regex;
  const std::string_view head = std::string_view(transfer.body).substr(0, kCharsetSearchBytes);
  if (regex.Search(std::string(kCharsetPattern), std::string(head.substr(0, head.find('\0'))))) {
    const std::string charset = regex.SubMatchText(1, 1);
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
      decoded = DecodeWithStream(transfer.body, charset);
    }
    ProcessPendingEvents();
  }
  std::string text = decoded ? std::move(*decoded) : std::move(transfer.body);
  if (const size_t zero = text.find('\0'); zero != std::string::npos) {
    text.resize(zero);
    text.shrink_to_fit();
  }
  ProcessPendingEvents();
  return text;
}

}  // namespace liverec
