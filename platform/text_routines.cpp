/*
 * Implements the delimiter routines and the UTF-16 conversions over GBK byte strings. Delimiters
 * are located with FindText, so positions are 1-based and matches cover whole characters; offsets
 * become 0-based only at the substr calls. UTF-16 units are laid out low byte first.
 */
#include "platform/text_routines.h"

#include <vector>

namespace liverec {
namespace {

std::string_view UpToFirstZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right,
                        int start, CaseMode mode) {
  const std::string leftDelimiter = ReplaceAll(left, kQuotePlaceholder, "\"");
  const std::string rightDelimiter = ReplaceAll(right, kQuotePlaceholder, "\"");
  const int leftPosition = FindText(text, leftDelimiter, start, mode);
  if (leftPosition < 0) return {};
  // innerStart is the 1-based position just past the left delimiter, and the right search starts
  // there so the two delimiters cannot overlap. Example: text "xaby", left "a", right "y":
  // leftPosition 2, innerStart 3, rightPosition 4, so substr(2, 1) gives "b".
  const int innerStart = leftPosition + static_cast<int>(leftDelimiter.size());
  const int rightPosition = FindText(text, rightDelimiter, innerStart, mode);
  if (rightPosition < 0) return {};
  return std::string(text.substr(innerStart - 1, rightPosition - innerStart));
}

std::string TextBeforeDelimiter(std::string_view text, std::string_view delimiter) {
  const int position = FindText(text, delimiter);
  if (position < 0) return {};
  return std::string(text.substr(0, position - 1));
}

std::string TextAfterDelimiter(std::string_view text, std::string_view delimiter) {
  if (delimiter.empty()) return {};
  int last = -1;
  // Each search restarts one byte after the previous match, so overlapping matches count too; for
  // "a/b/c" and "/" the positions are 2 then 4, and the result starts at offset 4, giving "c".
  for (int position = FindText(text, delimiter); position >= 0; position = FindText(text, delimiter, position + 1)) {
    last = position;
  }
  if (last < 0) return {};
  return std::string(text.substr(last - 1 + delimiter.size()));
}

std::string EscapeForRequestLine(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const std::string utf8 = AnsiToUtf8(text);
  std::string escaped;
  escaped.reserve(utf8.size());
  for (const char byte : utf8) {
    const auto value = static_cast<unsigned char>(byte);
    // A byte becomes two hex digits, high nibble first: 0xE4 gives "%E4", a space "%20".
    if (value >= 0x80 || value == ' ') {
      escaped += '%';
      escaped += kHexDigits[value >> 4];
      escaped += kHexDigits[value & 0x0F];
    } else {
      escaped += byte;
    }
  }
  return escaped;
}

ByteData TextToUtf16(std::string_view text) {
  const std::u16string utf16 = AnsiToUtf16(UpToFirstZero(text));
  if (utf16.empty()) return {};
  ByteData bytes;
  bytes.reserve(utf16.size() * 2 + 2);
  for (const char16_t unit : utf16) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::string Utf16ToText(const ByteData& utf16le) {
  std::u16string units;
  units.reserve(utf16le.size() / 2);
  for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2) {
    const auto unit = static_cast<char16_t>(utf16le[i] | utf16le[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToAnsi(units);
}

}  // namespace liverec
