/*
 * Validates and measures UTF-8 sequences byte by byte without decoding them into code points;
 * Utf8Prefix builds on Utf8SequenceLength to cut text without splitting a character.
 */
#include "platform/utf8.h"

#include <algorithm>

namespace liverec {

std::size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  // Leads C0 and C1 would start only overlong forms, and F5 and up only code points past U+10FFFF,
  // so they reach the final else.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  const auto second = static_cast<unsigned char>(text[1]);
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return length;
}

int Utf8ControlCode(std::string_view text, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (length == 1) return lead < 0x20 || lead == 0x7F ? lead : -1;
  const auto second = static_cast<unsigned char>(text[1]);
  // U+0080..U+009F are C2 80..C2 9F.
  if (length == 2 && lead == 0xC2 && second < 0xA0) return second;
  return -1;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    // An invalid byte measures 0 and is taken as one byte, so the loop always advances. Example:
    // "aé" (61 C3 A9) with maxBytes 2 stops before C3 and yields "a".
    const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(text.substr(end)), 1);
    if (end + length > maxBytes) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace liverec
