#include "http/header_text.h"

#include "platform/text.h"
#include "platform/text_routines.h"

namespace liverec {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

char UpperAscii(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

}  // namespace

std::string CapitalizeFirst(std::string_view text) {
  std::string result(text);
  if (!result.empty()) result[0] = UpperAscii(result[0]);
  return result;
}

std::string NormalizeHeaderNames(std::string_view headerBlock) {
  std::string result;
  bool first = true;
  for (std::string& line : SplitText(headerBlock, kLineBreak)) {
    const int colon = FindText(line, ":");
    if (colon < 0) continue;
    // '-' (2D) is never the second byte of a double-byte character, so the byte
    // after it always starts a character of its own.
    for (int i = 0; i < colon - 1; ++i) {
      if (i == 0 || line[i - 1] == '-') line[i] = UpperAscii(line[i]);
    }
    if (!first) result.append(kLineBreak);
    result.append(line);
    first = false;
  }
  return result;
}

std::string HeaderValue(std::string_view headerBlock, std::string_view name) {
  for (const std::string& line : SplitText(headerBlock, kLineBreak)) {
    if (std::string_view(line).substr(0, name.size()) == name) {
      return TextAfterDelimiter(line, std::string(name) + ": ");
    }
  }
  return {};
}

}  // namespace liverec
