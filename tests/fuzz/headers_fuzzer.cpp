// The header routines of the web request (http/header_text.h, http/web_headers.h)
// on arbitrary header blocks, names, URLs and cookie texts.
//
// Input: one option byte (bits 0-3: the method index, 0 to 15; bit 4: complete
// the headers; bit 5: normalise the names), then BLOCK \0 NAME \0 URL \0 COOKIES.
// BLOCK serves as the extra headers of a request and as a response head.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_text.h"
#include "http/web_headers.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::HasControlByte;
using fuzz::IsAscii;
using fuzz::Require;

constexpr std::string_view kLineBreak = "\r\n";

// Only the bytes a to z count, so digits, punctuation and bytes above 0x7F never fail the
// capitalisation check below.
bool IsLowerAscii(char byte) { return byte >= 'a' && byte <= 'z'; }

// Checks three things: normalising is idempotent, the result depends on the input's letters but
// not on their case, and every kept line is a capitalised name followed by a colon.
void CheckNormalizeHeaderNames(std::string_view block) {
  const std::string normalized = NormalizeHeaderNames(block);
  Require(NormalizeHeaderNames(normalized) == normalized, "normalising twice changes nothing");
  // Only letter case changes, so the input's letter case does not matter.
  Require(AsciiLower(NormalizeHeaderNames(AsciiLower(block))) == AsciiLower(normalized),
          "normalising keeps the lines that have a colon, in their order");
  // The block is split on CR LF, so any kept line without a colon, including an empty one, fails
  // the colon check.
  for (const std::string& line : SplitText(normalized, kLineBreak)) {
    const std::size_t colon = line.find(':');
    Require(colon != std::string::npos, "every kept line has a colon");
    // Only the name, the bytes before the first colon, is scanned. Offset 0 and each byte after a
    // hyphen begin a word. For example, "content-type: x" must come out with 'C' at 0 and 'T' at
    // 8. Bytes inside a word are not checked.
    for (std::size_t i = 0; i < colon; ++i) {
      if (i == 0 || line[i - 1] == '-') Require(!IsLowerAscii(line[i]), "each word of a name is capitalised");
    }
  }
}

// An empty value returns early, so a missing name and an empty value are not told apart. Otherwise
// the exact text "NAME: value", with NAME as given and one space after the colon, must occur in
// the block.
void CheckHeaderValue(std::string_view block, std::string_view name) {
  const std::string value = HeaderValue(block, name);
  if (value.empty()) return;
  const std::string line = std::string(name) + ": " + value;
  Require(block.find(line) != std::string_view::npos, "a header value follows its name on a line");
}

// A refused URL is skipped. An accepted target must have a non-empty host without control bytes, a
// port from 1 to 65535, and an object name that starts with '/' and holds no space, '#', control
// or non-ASCII byte.
void CheckWebTarget(std::string_view url) {
  const std::optional<WebTarget> target = ParseWebTarget(url);
  if (!target) return;
  Require(!target->host.empty() && !HasControlByte(target->host), "a target has a clean host");
  Require(target->port >= 1 && target->port <= 65535, "a target's port is a port");
  Require(target->objectName.starts_with('/'), "the object name is a path");
  Require(IsAscii(target->objectName) && !HasControlByte(target->objectName) &&
              target->objectName.find_first_of(" #") == std::string::npos,
          "the object name is fit for the request line");
  if (!IsAscii(target->host)) return;  // the host is UTF-8 and would be converted again
  const std::optional<WebTarget> again = ParseWebTarget(WebTargetUrl(*target));
  Require(again.has_value() && again->https == target->https && again->host == target->host &&
              again->port == target->port && again->objectName == target->objectName,
          "the URL of a target names the same target");
}

// A refused block gives no lines and is skipped. Each line must be a "Name: value" line or end in
// ';', the form an empty-valued header takes in CurlHeaderLines.
void CheckCurlLines(std::string_view block) {
  const std::optional<std::vector<std::string>> lines = CurlHeaderLines(block);
  if (!lines) return;
  for (const std::string& line : *lines) {
    Require(line.find_first_of("\r\n") == std::string::npos, "a libcurl header line holds no CR or LF");
    Require(line.find(':') != std::string::npos || line.ends_with(';'), "a libcurl header line is a header");
  }
}

// BLOCK serves here as the caller's extra headers. The default names are looked for ignoring case,
// because a caller's own line, such as "user-agent: x", takes the place of a default. FindText is
// 1-based and gives -1 when nothing is found, so "> 0" means found.
void CheckRequestBlock(std::string_view extra, int method, std::string_view cookies, bool complete,
                       bool normalize) {
  const std::string block = BuildRequestHeaderBlock(extra, method, cookies, complete, normalize);
  if (complete) {
    for (const std::string_view key : {"User-Agent: ", "Accept: ", "Accept-Encoding: ", "Accept-Language: ",
                                       "Cache-Control: "}) {
      Require(FindText(block, key, 1, CaseMode::IgnoreAscii) > 0, "a completed block has the default headers");
    }
    // Index 1 is POST in the method table.
    if (method == 1) {
      Require(FindText(block, "Content-Type:", 1, CaseMode::IgnoreAscii) > 0, "a completed POST has a type");
    }
  }
  // Either the cookies text, named if needed, or the caller's own cookie line satisfies this
  // check.
  if (!cookies.empty()) {
    Require(FindText(block, "Cookie:", 1, CaseMode::IgnoreAscii) > 0, "cookies to send are in the block");
  }
  // The built block is checked here, and the raw BLOCK is checked again at the entry point.
  CheckCurlLines(block);
}

// An empty status text passes trivially, since find("") gives 0 on any head.
void CheckAnswerLines(std::string_view head) {
  const std::string status = StatusTextOf(head);
  Require(head.find(status) != std::string_view::npos, "the status text is a part of the head");
  for (const std::string& line : SplitText(head, kLineBreak)) {
    if (const std::optional<std::string> item = SetCookieItem(line)) {
      // SetCookieItem matches the name's case and needs a space after the colon, so "set-cookie:
      // a" and "Set-Cookie:a" give no item.
      Require(line.starts_with("Set-Cookie: "), "only Set-Cookie lines set cookies");
      Require(TrimSpaces(*item) == *item, "a cookie item is trimmed");
    }
  }
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  // Bits 0-3 give the method, bit 4 completion and bit 5 normalisation. For example, 0x31 gives
  // method 1 with both flags set, and 0x0F gives method 15, which lies outside the method table.
  const std::uint8_t options = input.Byte();
  const int method = options & 0x0F;
  const bool complete = (options & 0x10) != 0;
  const bool normalize = (options & 0x20) != 0;
  // Each Text() takes the bytes up to the next \0, in the order BLOCK, NAME, URL, COOKIES.
  const std::string_view block = input.Text();
  const std::string_view name = input.Text();
  const std::string_view url = input.Text();
  const std::string_view cookies = input.Text();

  // The same BLOCK is read as a header block, as extra request headers, as libcurl lines and as a
  // response head.
  CheckNormalizeHeaderNames(block);
  CheckHeaderValue(block, name);
  CheckWebTarget(url);
  CheckRequestBlock(block, method, cookies, complete, normalize);
  CheckCurlLines(block);
  CheckAnswerLines(block);
  return 0;
}
