#pragma once
// The external-interface XML through which a host calls a movie's callbacks:
// the request "<invoke name='NAME' returntype='xml'>...</invoke>" and the answer,
// which carries the callback's return value as "<string>text</string>",
// "<number>n</number>" or "<undefined/>".
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "player/movie.h"

namespace liverec {

// The callback name of a request; std::nullopt when the text is no invoke
// element with a name attribute (quoted with ' or ") or asks for a return type
// other than "xml".
std::optional<std::u16string> InvokedName(std::u16string_view request);

// The answer to a request: the value's XML. Texts are escaped (& < > " ').
std::u16string ValueXml(const MovieValue& value);

}  // namespace liverec
