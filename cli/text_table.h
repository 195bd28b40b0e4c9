#pragma once
// A table for people on a terminal: columns aligned by the width a terminal
// gives each character (two for Chinese and other wide characters), two spaces
// between them, the last column not padded. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// Columns a terminal uses for the UTF-8 text (controls and invalid bytes count
// as one, as they are shown escaped or replaced).
std::size_t DisplayWidth(std::string_view utf8);

// The rows (the first is the heading) as lines, each ending with "\n".
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace liverec
