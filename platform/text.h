#pragma once
// The program's text conventions for code page 936 texts (std::string of GBK bytes):
// lengths and positions count bytes, positions start at 1, a search never matches
// inside a double-byte character, letter case is folded for ASCII letters only,
// and byte data read as text stops at its first zero byte.
//
// All functions are pure and thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace liverec {

enum class CaseMode { Sensitive, IgnoreAscii };

// True for a byte that begins a double-byte character of code page 936 (81..FE).
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// True for a byte that may end a double-byte character (40..FE except 7F).
constexpr bool IsGbkTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// Bytes (1 or 2) of the character that starts at byte offset `pos` (a character
// boundary below text.size()). A lead byte forms a character only with a valid
// second byte; alone at the end, or before any other byte, it stands alone, as the
// code-page conversions read it. So a quote or a line feed after a stray lead byte
// is always seen as itself.
constexpr std::size_t GbkCharSize(std::string_view text, std::size_t pos) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() &&
                 IsGbkTrailByte(static_cast<unsigned char>(text[pos + 1]))
             ? 2
             : 1;
}

// 1-based byte position of the first occurrence of `what` in `text` at or after
// the 1-based byte position `start` (a start below 1 counts as 1), or -1 when
// absent. A match never begins on the second byte of a double-byte character,
// nor ends after the first byte of one: it always covers whole characters. With
// CaseMode::IgnoreAscii, ASCII letters of single-byte characters match either case.
// An empty `what` is found at `start` when start <= size + 1.
int FindText(std::string_view text, std::string_view what, int start = 1,
             CaseMode mode = CaseMode::Sensitive);

// ASCII-only case folding and comparison. Only single-byte characters are folded:
// the second byte of a double-byte character stays as it is even when it has the
// value of an ASCII letter.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Splits at `separator`: an empty text yields no piece, two separators in a row
// yield an empty piece, a separator at the very end yields no empty last piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// Removes leading and trailing ASCII spaces and full-width spaces (A1 A1);
// tabs and line breaks stay.
std::string TrimSpaces(std::string_view text);

// Byte data read as text: the bytes up to the first zero byte.
std::string BytesToText(const ByteData& bytes);

// Replaces every occurrence of `from` (exact bytes, double-byte aware) by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace liverec
