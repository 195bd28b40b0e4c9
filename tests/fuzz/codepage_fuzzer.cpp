// The code-page conversions (platform/codepage.h), texts as UTF-16 bytes
// (platform/text_routines.h) and the log's escaping of control characters
// (platform/log.h) on arbitrary bytes.
//
// Input: one option byte choosing a web charset (beyond the table: the charset
// label is the first text), then the bytes to convert, zero bytes included.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/text_routines.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::IsAscii;
using fuzz::Require;

// The first option byte indexes this table. A byte of 14 or more makes the first text the label,
// so arbitrary labels are fuzzed too.
constexpr std::array<std::string_view, 14> kCharsets{
    "utf-8", "gbk", "gb2312", "big5", "shift_jis", "euc-jp", "iso-2022-jp",
    "euc-kr", "iso-8859-1", "windows-1252", "koi8-r", "unicode", "utf-16", "utf8"};

// Text counts as valid UTF-8 when it survives the trip to UTF-16 and back unchanged.
bool IsValidUtf8(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

// The value of a hexadecimal digit, -1 for another byte.
int HexValue(char digit) {
  // Only lowercase hexadecimal digits are accepted, so Unescape rejects an escape written with
  // uppercase digits.
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// AnsiToUtf8 gets raw bytes and must always give valid UTF-8. Utf8ToAnsi's result need not equal
// its input, only stay stable.
void CheckUtf8Pair(std::string_view bytes) {
  const std::string utf8 = AnsiToUtf8(bytes);
  Require(IsValidUtf8(utf8), "AnsiToUtf8 gives valid UTF-8");
  // What Utf8ToAnsi gives is a text that crosses to UTF-8 and back unchanged.
  const std::string ansi = Utf8ToAnsi(bytes);
  Require(Utf8ToAnsi(AnsiToUtf8(ansi)) == ansi, "a converted text survives the way to UTF-8 and back");
}

void CheckUtf16Bytes(std::string_view text) {
  const ByteData utf16 = TextToUtf16(text);
  // TextToUtf16 is judged only on the bytes before the first zero, so "ab\0cd" counts as "ab".
  const std::string_view upToZero = text.substr(0, text.find('\0'));
  if (upToZero.empty()) {
    Require(utf16.empty(), "an empty text gives no UTF-16 bytes");
    return;
  }
  // Four bytes is the least possible: one character's two bytes plus the two-byte zero terminator.
  Require(utf16.size() >= 4 && utf16.size() % 2 == 0, "UTF-16 bytes come in whole units");
  // The bound i + 2 < size stops before the last unit, so the terminator itself is not checked
  // here.
  for (std::size_t i = 0; i + 2 < utf16.size(); i += 2) {
    Require(utf16[i] != 0 || utf16[i + 1] != 0, "only the terminator is a zero unit");
  }
  Require(utf16[utf16.size() - 2] == 0 && utf16.back() == 0, "the bytes end with a zero unit");
  const std::string back = Utf16ToText(utf16);
  // After non-ASCII bytes only stability after one round trip is required; exact equality is
  // required only for ASCII, on the next line.
  Require(Utf16ToText(TextToUtf16(back)) == back, "a text from UTF-16 survives the way there and back");
  if (IsAscii(upToZero)) Require(back == upToZero, "an ASCII text survives the way to UTF-16 and back");
}

// `known` is true only for labels from the table; an arbitrary label may decode to nullopt, and
// then nothing more is checked.
void CheckCharset(std::string_view bytes, std::string_view charset, bool known) {
  const ByteData data(bytes.begin(), bytes.end());
  const std::optional<std::u16string> decoded = DecodeCharset(data, charset);
  if (known) Require(decoded.has_value(), "a charset of the table is known");
  if (!decoded) return;
  const std::optional<ByteData> encoded = EncodeCharset(*decoded, charset);
  Require(encoded.has_value(), "a charset that decodes also encodes");
  // After one way there and back, the bytes are stable.
  const std::optional<std::u16string> again = DecodeCharset(*encoded, charset);
  Require(again.has_value(), "the charset stays known");
  // The re-encoding is compared with the first encoding, not with the input, so bytes that do not
  // decode faithfully on the first pass are allowed.
  Require(EncodeCharset(*again, charset) == encoded, "encoded text survives decoding and encoding");
}

// The log's escapes undone: "\\" and "\xNN".
std::string Unescape(std::string_view escaped) {
  std::string text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    // Each Require here guards against an escape cut off at the end of the text.
    Require(i + 1 < escaped.size(), "an escape is complete");
    if (escaped[i + 1] == '\\') {
      text += '\\';
      i += 1;
      continue;
    }
    // A backslash at i needs 'x' at i + 1 and digits at i + 2 and i + 3. For example, "\x1b"
    // starting at 0 needs a size of at least 4.
    Require(escaped[i + 1] == 'x' && i + 3 < escaped.size(), "an escape is \\\\ or \\xNN");
    const int high = HexValue(escaped[i + 2]);
    const int low = HexValue(escaped[i + 3]);
    Require(high >= 0 && low >= 0, "an escaped byte is two hexadecimal digits");
    // "\x1b" gives 1 * 16 + 11 = 27. Adding 3 here, plus the loop's ++i, moves past all four
    // bytes.
    text += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return text;
}

void CheckLogEscape(std::string_view text) {
  const std::string escaped = EscapeControlCharacters(text);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // Cast to unsigned char so that bytes of 0x80 and above compare as 128 to 255 rather than as
    // negative values.
    const auto byte = static_cast<unsigned char>(escaped[i]);
    Require(byte >= 0x20 && byte != 0x7F, "no C0 control or DEL is left");
    // C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F, which is
    // what this pair test detects.
    const bool c1 = byte == 0xC2 && i + 1 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) < 0xA0;
    Require(!c1, "no C1 control is left");
  }
  Require(IsValidUtf8(escaped), "the escaped text is valid UTF-8");
  // The escaping must be lossless: unescaping gives back the exact input, zero bytes and invalid
  // UTF-8 included.
  Require(Unescape(escaped) == text, "the escaped text says exactly what the text was");
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.Byte();
  const bool known = choice < kCharsets.size();
  // Text consumes the label and its zero byte, so the label is not part of what Rest returns.
  const std::string_view charset = known ? kCharsets[choice] : input.Text();
  const std::string_view bytes = input.Rest();

  // All four checks get the same bytes, so one input exercises every conversion.
  CheckUtf8Pair(bytes);
  CheckUtf16Bytes(bytes);
  CheckCharset(bytes, charset, known);
  CheckLogEscape(bytes);
  return 0;
}
