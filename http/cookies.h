#pragma once
// Cookie texts: items separated by "; " (a bare ';' does not separate). An item is
// normally name=value; its name is the part before the first '=', trimmed of ASCII
// and full-width spaces, or the whole trimmed item when it has no '='. Names and
// items are compared exactly, letter case included. An item ending in "=deleted" is
// a deleted cookie.
//
// Pure functions; thread-safe; never throw.

#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// The cookie text to send next time: the received items first, in their order,
// then the sent items whose names were not received; deleted items dropped,
// repeated items kept once, joined with "; " and no separator at the end. A
// trailing ";" or "; " on either input yields no empty item.
std::string MergeCookies(std::string_view sent, std::string_view received);

// The name of one cookie item (see above).
std::string CookieName(std::string_view item);

// True when some item of `items` has exactly the name `name`.
bool HasCookieName(const std::vector<std::string>& items, std::string_view name);

// Splits `text` at `separator` (the program's splitting rule, platform/text.h),
// keeps each item at its first occurrence only and joins the kept items with
// `separator`, with no separator at the end.
std::string JoinDistinct(std::string_view text, std::string_view separator);

// True when `list` holds an item byte-wise equal to `text`.
bool ListContains(const std::vector<std::string>& list, std::string_view text);

}  // namespace liverec
