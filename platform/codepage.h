#pragma once
// Conversions between the program's texts and other encodings, on glibc's iconv.
//
// A "text" throughout the program is a std::string of bytes in code page 936 (GBK).
// Byte data that may hold zero bytes is a ByteData. All functions are thread-safe
// (each call opens its own iconv descriptor) and never throw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

using ByteData = std::vector<std::uint8_t>;

// Code page 936 text -> UTF-16. Bytes that are not valid GBK become U+FFFD.
std::u16string AnsiToUtf16(std::string_view text);

// UTF-16 -> code page 936. Characters that 936 cannot hold become "?".
// An unpaired surrogate becomes "?".
std::string Utf16ToAnsi(std::u16string_view text);

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 -> UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);

// The one pair of conversions between the program's texts and UTF-8, the encoding
// of Linux file names, the terminal and the window's strings. Code page 936 ->
// UTF-8: invalid GBK bytes become U+FFFD. UTF-8 -> code page 936: the whole input
// is converted (zero bytes included); invalid UTF-8, and every character that 936
// cannot hold, becomes "?".
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view utf8);

// Decodes bytes in the named web charset ("utf-8", "gbk", "big5", "shift_jis",
// "iso-8859-1", "windows-1252", ...; names as iconv or the web know them, any
// letter case). std::nullopt when the charset is unknown. Invalid input
// sequences become U+FFFD.
std::optional<std::u16string> DecodeCharset(const ByteData& bytes, std::string_view charset);

// Encodes UTF-16 in the named charset; std::nullopt when the charset is unknown.
// Characters the charset cannot hold become "?".
std::optional<ByteData> EncodeCharset(std::u16string_view text, std::string_view charset);

}  // namespace liverec
