/*
 * Turns a URL and caller header text into what a libcurl request needs, and reads pieces of a
 * received header text. ParseWebTarget checks and splits the URL, which WebTargetUrl writes back;
 * BuildRequestHeaderBlock assembles the CR LF block that CurlHeaderLines then checks and turns
 * into libcurl entries. Nothing keeps state.
 */
#include "http/web_headers.h"

#include <algorithm>
#include <array>

#include "http/header_text.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/text_routines.h"

namespace liverec {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

struct DefaultHeader {
  std::string_view searchKey;  // looked up in the block without regard to case
  std::string_view line;
  bool postOnly;               // only for method 1 (POST)
};

// Appended in this order when absent; the Content-Type key lacks the space, so "Content-Type:x"
// also counts as present.
constexpr std::array<DefaultHeader, 6> kDefaultHeaders{{
    {"User-Agent: ", "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)", false},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*", false},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312", false},
    {"Accept-Language: ", "Accept-Language: zh-cn", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded", true},
    {"Cache-Control: ", "Cache-Control: no-cache", false},
}};

// Headers libcurl adds on its own unless the list names them: Accept: */* always,
// a form Content-Type with every request body, Expect: 100-continue with large
// bodies. Only what the block holds is sent, so the list names the missing ones
// empty, which tells libcurl to leave them out.
constexpr std::array<std::string_view, 3> kSuppressedCurlHeaders{"Accept", "Content-Type", "Expect"};

// The position is the method number RequestVerb maps.
constexpr std::array<std::string_view, 8> kVerbs{"GET", "POST", "HEAD", "PUT",
                                                  "OPTIONS", "DELETE", "TRACE", "CONNECT"};

// Bytes from 0x80 pass, so double-byte characters of code page 936 are kept.
bool HasControlByte(std::string_view text) {
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) return true;
  }
  return false;
}

// Five digits cannot overflow int; "99999" and "0" then fail the range check.
std::optional<int> ParsePort(std::string_view text, bool https) {
  if (text.empty()) return https ? 443 : 80;
  if (text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    port = port * 10 + (digit - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// FindText positions count from 1: with `from` just past the last match, substr(from - 1, found -
// from) copies the bytes before the next one.
std::string RemoveAllIgnoringCase(std::string_view text, std::string_view what) {
  std::string result;
  int from = 1;
  for (int found = FindText(text, what, from, CaseMode::IgnoreAscii); found > 0;
       found = FindText(text, what, from, CaseMode::IgnoreAscii)) {
    result.append(text.substr(from - 1, found - from));
    from = found + static_cast<int>(what.size());
  }
  result.append(text.substr(from - 1));
  return result;
}

// An empty value counts as blank, so "X-A:" becomes "X-A;".
bool IsBlankValue(std::string_view value) {
  return value.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<WebTarget> ParseWebTarget(std::string_view url) {
  // Checked on the whole URL first, so no control byte reaches the host or the request line.
  if (HasControlByte(url)) return std::nullopt;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string scheme = AsciiLower(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  WebTarget target;
  target.https = scheme == "https";
  const std::string_view rest = url.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{}
                                                                        : rest.substr(authorityEnd);
  // Only the authority is searched, up to its last '@': "u:p@w@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view portText;
  // The brackets stay in the host; after ']' only ":port" may follow.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    // "h:1:2" leaves port text "1:2", which ParsePort refuses.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (host.empty() || host.find(' ') != std::string_view::npos) return std::nullopt;
  const std::optional<int> port = ParsePort(portText, target.https);
  if (!port) return std::nullopt;
  target.port = *port;
  target.host = AnsiToUtf8(host);

  const std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  if (path.empty()) {
    target.objectName = "/";
  } else {
    const std::string_view withQuery = tail.substr(0, tail.find('#'));
    target.objectName = EscapeForRequestLine(withQuery);
  }
  return target;
}

std::string WebTargetUrl(const WebTarget& target) {
  return (target.https ? "https://" : "http://") + target.host + ":" + std::to_string(target.port) +
         target.objectName;
}

std::string_view RequestVerb(int method) {
  if (method < 0 || method >= static_cast<int>(kVerbs.size())) return kVerbs[0];
  return kVerbs[static_cast<size_t>(method)];
}

std::string BuildRequestHeaderBlock(std::string_view extraHeaders, int method,
                                    std::string_view cookies, bool completeHeaders,
                                    bool normalizeHeaderCase) {
  std::string block;
  if (!extraHeaders.empty()) {
    block.append(extraHeaders);
    block.append(kLineBreak);
  }
  if (completeHeaders) {
    for (const DefaultHeader& header : kDefaultHeaders) {
      if (header.postOnly && method != 1) continue;
      // Found anywhere in the block, in any letter case, not only at line starts.
      if (FindText(block, header.searchKey, 1, CaseMode::IgnoreAscii) > 0) continue;
      block.append(header.line);
      block.append(kLineBreak);
    }
  }
  if (normalizeHeaderCase) block = NormalizeHeaderNames(block);
  // HeaderValue needs a line starting with "Connection"; only lines ending in CR LF are removed.
  if (FindText(block, "Connection") > 0 && HeaderValue(block, "Connection") == "keep-alive") {
    block = ReplaceAll(block, "Connection: keep-alive\r\n", "");
  }
  if (!cookies.empty() && FindText(block, "Cookie:", 1, CaseMode::IgnoreAscii) < 0) {
    // Separates the cookie line from a last line without CR LF, as NormalizeHeaderNames leaves it;
    // otherwise it makes an empty line, which CurlHeaderLines skips.
    block.append(kLineBreak);
    if (FindText(cookies, "Cookie:", 1, CaseMode::IgnoreAscii) < 0) block.append("Cookie: ");
    block.append(cookies);
    block.append(kLineBreak);
  }
  return block;
}

std::optional<std::vector<std::string>> CurlHeaderLines(std::string_view block) {
  std::vector<std::string> lines;
  std::vector<std::string> names;  // lower case
  for (const std::string& line : SplitText(block, kLineBreak)) {
    if (line.empty()) continue;
    // Any CR or LF left after the split is a lone one; the whole block is refused.
    if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view name = TrimBlanks(std::string_view(line).substr(0, colon));
    if (name.empty()) return std::nullopt;
    names.push_back(AsciiLower(name));
    // libcurl sends "Name;" as a header with no value, where "Name:" would drop it: "Referer: "
    // becomes "Referer;".
    if (IsBlankValue(std::string_view(line).substr(colon + 1))) {
      lines.push_back(std::string(line, 0, colon) + ";");
    } else {
      lines.push_back(line);
    }
  }
  for (const std::string_view header : kSuppressedCurlHeaders) {
    // Names were lowered, so "accept: x" keeps the caller's value.
    if (std::find(names.begin(), names.end(), AsciiLower(header)) == names.end()) {
      lines.push_back(std::string(header) + ":");
    }
  }
  return lines;
}

std::string StatusTextOf(std::string_view rawHeaders) {
  // In "HTTP/1.1 200 OK\r\n" the CR is at position 16 counting from 1, so 16 - 10 = 6 bytes from
  // index 9 give "200 OK".
  if (rawHeaders.size() < 10) return {};
  const int lineEnd = FindText(rawHeaders, kLineBreak, 10);
  if (lineEnd < 0) return std::string(rawHeaders.substr(9));
  return std::string(rawHeaders.substr(9, lineEnd - 10));
}

std::optional<std::string> SetCookieItem(std::string_view line) {
  if (TextBeforeDelimiter(line, ": ") != "Set-Cookie") return std::nullopt;
  // "Set-Cookie: sid=1; Path=/" gives "sid=1", the text before the first ';'; without a ';' every
  // "Set-Cookie:" is removed, in any case.
  if (line.find(';') == std::string_view::npos) {
    return TrimSpaces(RemoveAllIgnoringCase(line, "Set-Cookie:"));
  }
  return TrimSpaces(TextBetween(line, "Set-Cookie:", ";"));
}

std::optional<std::string> LocationValue(std::string_view line) {
  constexpr std::string_view kName = "Location: ";
  // Extra spaces after "Location: " stay in the value.
  if (line.size() < kName.size() || !EqualsIgnoreAsciiCase(line.substr(0, kName.size()), kName)) {
    return std::nullopt;
  }
  return std::string(line.substr(kName.size()));
}

}  // namespace liverec
