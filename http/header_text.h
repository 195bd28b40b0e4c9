#pragma once
// The header-name routines of the web request: letter case of header names and
// the value of a named header line. Texts are code page 936 (platform/text.h);
// pure functions, thread-safe.

#include <string>
#include <string_view>

namespace liverec {

// The text with its first byte upper-cased when that byte is an ASCII letter.
std::string CapitalizeFirst(std::string_view text);

// Splits `headerBlock` at CR LF, drops every line without a ':' (empty lines
// included), upper-cases the first letter of each '-'-separated word of the name
// before the first ':' (ASCII letters only, the rest unchanged) and joins the kept
// lines with CR LF, with none after the last line.
std::string NormalizeHeaderNames(std::string_view headerBlock);

// The value of the first line of `headerBlock` (split at CR LF) whose first bytes
// equal `name` exactly: the text after the last "<name>: " on that line. Empty when
// no line begins with `name`.
std::string HeaderValue(std::string_view headerBlock, std::string_view name);

}  // namespace liverec
