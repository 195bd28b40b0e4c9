/*
 * Measures UTF-8 text in terminal columns and lays rows out in aligned columns. DisplayWidth walks
 * the text one UTF-8 sequence at a time, decodes each sequence with CodePoint and counts two
 * columns for a wide character. FormatTable calls it twice per cell: first to find each column's
 * widest cell, then to pad each cell to that width.
 */
#include "cli/text_table.h"

#include <algorithm>

#include "platform/utf8.h"

namespace liverec {
namespace {

// Decodes one sequence whose length Utf8SequenceLength already gave: the lead byte's payload bits,
// then six bits from each continuation byte. For example, E4 B8 AD gives 0x4E2D.
char32_t CodePoint(std::string_view sequence) {
  const auto byte = [&sequence](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// East Asian wide and full-width characters, which terminals show two columns wide.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  while (!utf8.empty()) {
    // At least one byte, so the loop still advances where the length is 0 for an invalid byte, and
    // that byte counts one column.
    const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(utf8), 1);
    width += length > 1 && IsWide(CodePoint(utf8.substr(0, length))) ? 2 : 1;
    utf8.remove_prefix(length);
  }
  return width;
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length, so widths grows to the longest row seen so far, and a short row
    // adds nothing to the later columns.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus the two-space gap: a cell 3 wide in a column 5 wide gets 4
      // spaces, and the row's last cell gets none.
      if (i + 1 < row.size()) line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace liverec
