#pragma once
// Reading UTF-8 one character at a time, for code that passes text on but must
// never let an invalid byte through (the log, JSON events, file names). Pure; any
// thread.

#include <cstddef>
#include <string_view>

namespace liverec {

// Length of the valid UTF-8 sequence at the start of `text` (1 to 4), 0 when it
// is none: a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate or a code point past U+10FFFF. `text` must not be empty.
std::size_t Utf8SequenceLength(std::string_view text);

// The control character (C0 U+0000..U+001F, DEL, C1 U+0080..U+009F) that the
// valid sequence of `length` bytes at the start of `text` encodes, or -1 when it
// encodes another character.
int Utf8ControlCode(std::string_view text, std::size_t length);

// The longest start of `text` of at most `maxBytes` bytes that ends on a
// character boundary (a valid sequence is never cut; invalid bytes count as one).
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace liverec
