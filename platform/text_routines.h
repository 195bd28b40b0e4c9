#pragma once
// Text routines shared by the web request, the share-link resolution and the
// stream download: taking a text apart at delimiters, the text of a request line,
// and texts as UTF-16 bytes.
//
// Texts are std::string of code page 936 (GBK) bytes; positions count bytes from 1
// and a delimiter search never matches inside a double-byte character (see
// platform/text.h). None of the routines keeps state: each returns a new value and
// leaves its inputs unchanged. All are thread-safe and never throw.

#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/text.h"

namespace liverec {

// The five bytes "#引号" in code page 936. In either delimiter of TextBetween it
// stands for a double-quote character, so callers can name a quote in a delimiter.
inline constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

// The text between the first `left` found at or after the 1-based byte position
// `start` (below 1 counts as 1) and the first `right` after it. Both delimiters
// have every quote placeholder replaced by '"' first. Letter case of ASCII letters
// is ignored unless `mode` is CaseMode::Sensitive. Empty when either delimiter is
// missing; the result may also be legitimately empty ("ab" between "a" and "b").
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right,
                        int start = 1, CaseMode mode = CaseMode::IgnoreAscii);

// The text before the first occurrence of `delimiter` (exact case); empty when the
// delimiter does not occur.
std::string TextBeforeDelimiter(std::string_view text, std::string_view delimiter);

// The text after the last occurrence of `delimiter` (exact case); empty when the
// delimiter does not occur.
std::string TextAfterDelimiter(std::string_view text, std::string_view delimiter);

// A code page 936 text as it goes on an HTTP request line: converted to UTF-8, with
// every byte above 0x7F and every space written as "%XX" (upper-case hex digits).
// All other bytes, '%' among them, stay as they are.
std::string EscapeForRequestLine(std::string_view text);

// Code page 936 text -> UTF-16LE bytes including a two-byte zero terminator.
// Empty text gives empty byte data (no terminator). Invalid GBK bytes become U+FFFD.
ByteData TextToUtf16(std::string_view text);

// UTF-16LE bytes (size / 2 characters; an odd last byte is ignored) -> code page
// 936 text, ending at the first zero character. Characters that 936 cannot hold,
// and unpaired surrogates, become "?".
std::string Utf16ToText(const ByteData& utf16le);

}  // namespace liverec
