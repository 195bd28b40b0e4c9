#include "platform/text.h"

namespace liverec {
namespace {

constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

unsigned char FoldAscii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// True when `what` occurs at the character boundary `pos` of `text`, covering
// whole characters. Double-byte characters always compare exactly.
bool MatchesAt(std::string_view text, std::size_t pos, std::string_view what, CaseMode mode) {
  if (what.size() > text.size() - pos) return false;
  std::size_t i = 0;
  while (i < what.size()) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    const auto wanted = static_cast<unsigned char>(what[i]);
    if (GbkCharSize(text, pos + i) == 2) {
      if (i + 1 >= what.size() || byte != wanted || text[pos + i + 1] != what[i + 1]) return false;
      i += 2;
      continue;
    }
    const bool equal = mode == CaseMode::Sensitive ? byte == wanted : FoldAscii(byte) == FoldAscii(wanted);
    if (!equal) return false;
    ++i;
  }
  return true;
}

// Byte offset of the first match of a non-empty `what` at a character boundary at
// or after `from` (itself a character boundary), or npos.
std::size_t FindFromBoundary(std::string_view text, std::string_view what, std::size_t from,
                             CaseMode mode) {
  for (std::size_t pos = from; pos < text.size(); pos += GbkCharSize(text, pos)) {
    if (MatchesAt(text, pos, what, mode)) return pos;
  }
  return std::string_view::npos;
}

// Copy of `text` with `fold` applied to every single-byte character.
template <typename Fold>
std::string MapSingleBytes(std::string_view text, Fold fold) {
  std::string result(text);
  for (std::size_t pos = 0; pos < text.size(); pos += GbkCharSize(text, pos)) {
    if (GbkCharSize(text, pos) == 1) result[pos] = static_cast<char>(fold(static_cast<unsigned char>(text[pos])));
  }
  return result;
}

}  // namespace

int FindText(std::string_view text, std::string_view what, int start, CaseMode mode) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from > text.size()) return -1;
  if (what.empty()) return static_cast<int>(from) + 1;
  // Character boundaries are counted from the beginning of the text, so a start
  // inside a double-byte character moves on to the next character.
  std::size_t boundary = 0;
  while (boundary < from) boundary += GbkCharSize(text, boundary);
  const std::size_t found = FindFromBoundary(text, what, boundary, mode);
  return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
}

std::string AsciiLower(std::string_view text) { return MapSingleBytes(text, FoldAscii); }

std::string AsciiUpper(std::string_view text) {
  return MapSingleBytes(text, [](unsigned char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
  });
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Folding never touches a lead byte, so equal folded texts have equal
  // character structure and the comparison is character-wise.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pieceStart = 0;
  while (pieceStart < text.size()) {
    const std::size_t found = FindFromBoundary(text, separator, pieceStart, CaseMode::Sensitive);
    if (found == std::string_view::npos) {
      pieces.emplace_back(text.substr(pieceStart));
      break;
    }
    pieces.emplace_back(text.substr(pieceStart, found - pieceStart));
    pieceStart = found + separator.size();
  }
  return pieces;
}

std::string TrimSpaces(std::string_view text) {
  // Walk whole characters so that A1 A1 is only taken where it is a character of
  // its own, not the second half of one character and the first of the next.
  std::size_t first = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t size = GbkCharSize(text, pos);
    const std::string_view character = text.substr(pos, size);
    if (character != " " && character != kFullWidthSpace) {
      if (first == std::string_view::npos) first = pos;
      end = pos + size;
    }
    pos += size;
  }
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, end - first));
}

std::string BytesToText(const ByteData& bytes) {
  std::string text(bytes.begin(), bytes.end());
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = FindFromBoundary(text, from, pos, CaseMode::Sensitive);
    if (found == std::string_view::npos) break;
    result.append(text.substr(pos, found - pos)).append(to);
    pos = found + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace liverec
