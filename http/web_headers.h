#pragma once
// The text work of WebRequest that does not touch the network: taking the URL
// apart, building the request header block, turning it into libcurl header
// lines, and reading the status, Set-Cookie and Location lines of an answer.
//
// Texts are code page 936 (see platform/text.h). Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// The parts of a URL that a request needs.
struct WebTarget {
  bool https = false;
  std::string host;        // as written, IPv6 literals with their brackets
  int port = 0;            // the URL's port, else 80 / 443
  std::string objectName;  // path and query as sent on the request line
};

// Takes an http:// or https:// URL apart (scheme case-insensitive; user
// information before '@' is skipped). The object name is the path followed by the
// query; a URL without a path gets "/" and then its query is not sent. The
// fragment is never sent. Non-ASCII characters and spaces of the object name are
// sent as percent-escaped UTF-8. std::nullopt for an empty or malformed URL, another
// scheme, an empty host, a bad port, or control characters anywhere.
std::optional<WebTarget> ParseWebTarget(std::string_view url);

// The URL libcurl is given for a target: scheme, host, port and object name.
std::string WebTargetUrl(const WebTarget& target);

// The verb of a method index: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
// 6 TRACE, 7 CONNECT; "GET" for any other index.
std::string_view RequestVerb(int method);

// The request header block, built in this order:
//  1. `extraHeaders` followed by CR LF (nothing when it is empty);
//  2. with `completeHeaders`, the default lines the block lacks (each looked up by
//     its name and ": ", any letter case): User-Agent, Accept, Accept-Encoding,
//     Accept-Language, Content-Type (only for method 1, looked up as
//     "Content-Type:") and Cache-Control, each followed by CR LF;
//  3. with `normalizeHeaderCase`, NormalizeHeaderNames of the block;
//  4. when the block's Connection value is exactly "keep-alive", every
//     "Connection: keep-alive" CR LF removed;
//  5. when the block has no "Cookie:" (any case) and `cookies` is not empty: CR LF,
//     then `cookies` when it holds "Cookie:" (any case) itself, else
//     "Cookie: " + `cookies`, then CR LF.
std::string BuildRequestHeaderBlock(std::string_view extraHeaders, int method,
                                    std::string_view cookies, bool completeHeaders,
                                    bool normalizeHeaderCase);

// The header lines to hand to libcurl for a block: its non-empty lines in order (a
// line whose value is empty is written "Name;" so that libcurl sends it empty),
// then empty "Accept:", "Content-Type:" and "Expect:" entries for those of the
// three the block lacks, which keep libcurl from adding its own. std::nullopt when
// a non-empty line has no header name before a ':', or holds a lone CR or LF.
std::optional<std::vector<std::string>> CurlHeaderLines(std::string_view block);

// The status text of a raw header text: from its 10th character up to the first
// CR LF at or after it ("200 OK" for "HTTP/1.1 200 OK\r\n..."); to the end when
// there is no CR LF; empty when the text is shorter than 10 characters.
std::string StatusTextOf(std::string_view rawHeaders);

// For a response header line named exactly "Set-Cookie" (followed by ": "): the
// cookie item it sets, trimmed: the name=value part before the first ';', or the
// whole value when there is no ';'. std::nullopt for every other line, including a
// "set-cookie" line in another letter case.
std::optional<std::string> SetCookieItem(std::string_view line);

// For a line starting with "Location: " (any letter case): the rest of the line.
std::optional<std::string> LocationValue(std::string_view line);

}  // namespace liverec
