// The text conventions (platform/text.h) and the delimiter routines
// (platform/text_routines.h) on arbitrary code page 936 bytes.
//
// Input: one option byte (bit 0: ignore ASCII letter case; bits 1-7: the 1-based
// start position, 0 to 127), then TEXT \0 FIRST \0 SECOND: the text and two
// delimiters (or a needle and a replacement).

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/text_routines.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

// Which byte offsets of `text` begin a character (the end counts as one).
std::vector<bool> CharacterStarts(std::string_view text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size(); pos += GbkCharSize(text, pos)) starts[pos] = true;
  starts[text.size()] = true;
  return starts;
}

// True when `what` occurs at byte offset `pos` of `text` as whole characters.
bool WholeCharacterMatch(std::string_view text, const std::vector<bool>& starts, std::size_t pos,
                         std::string_view what, CaseMode mode) {
  if (!starts[pos] || pos + what.size() > text.size() || !starts[pos + what.size()]) return false;
  const std::string_view found = text.substr(pos, what.size());
  return mode == CaseMode::Sensitive ? found == what : EqualsIgnoreAsciiCase(found, what);
}

void CheckFindText(std::string_view text, std::string_view what, int start, CaseMode mode) {
  const int found = FindText(text, what, start, mode);
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (from > text.size()) {
    Require(found == -1, "FindText from past the end finds nothing");
    return;
  }
  if (what.empty()) {
    Require(found == static_cast<int>(from) + 1, "an empty needle is found at the start");
    return;
  }
  // The first whole-character match at or after the start, by brute force.
  const std::vector<bool> starts = CharacterStarts(text);
  int expected = -1;
  for (std::size_t pos = from; pos < text.size(); ++pos) {
    if (WholeCharacterMatch(text, starts, pos, what, mode)) {
      expected = static_cast<int>(pos) + 1;
      break;
    }
  }
  Require(found == expected, "FindText gives the first whole-character match");
}

void CheckSplitText(std::string_view text, std::string_view separator) {
  const std::vector<std::string> pieces = SplitText(text, separator);
  if (text.empty()) {
    Require(pieces.empty(), "an empty text has no pieces");
    return;
  }
  // The pieces and the separators between them make up the text, short of a
  // separator at its very end.
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      Require(text.substr(at, separator.size()) == separator, "a separator lies between two pieces");
      at += separator.size();
    }
    Require(text.substr(at, pieces[i].size()) == pieces[i], "the pieces are the text in order");
    at += pieces[i].size();
    if (!separator.empty()) Require(FindText(pieces[i], separator) < 0, "no piece holds the separator");
  }
  Require(at == text.size() || text.substr(at) == separator, "the pieces cover the text");
}

void CheckTrimAndCase(std::string_view text) {
  const std::string trimmed = TrimSpaces(text);
  Require(text.find(trimmed) != std::string_view::npos, "trimming keeps a part of the text");
  Require(TrimSpaces(trimmed) == trimmed, "trimming twice changes nothing");

  const std::string lower = AsciiLower(text);
  const std::string upper = AsciiUpper(text);
  Require(lower.size() == text.size() && upper.size() == text.size(), "case folding keeps the length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      Require(lower[i] == text[i] && upper[i] == text[i], "case folding leaves bytes above 0x7F alone");
    }
  }
  Require(EqualsIgnoreAsciiCase(text, lower) && EqualsIgnoreAsciiCase(lower, upper),
          "a text equals its folded forms ignoring case");
  Require(AsciiLower(upper) == lower, "folding up then down is folding down");
}

void CheckReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  Require(ReplaceAll(text, from, from) == text, "replacing a text by itself changes nothing");
  Require(ReplaceAll(text, "", to) == text, "an empty needle replaces nothing");
  // A control byte that the text lacks marks each replaced place: it is a
  // character of its own, so replacing it back restores the text.
  constexpr std::string_view kMark = "\x01";
  if (from.empty() || text.find(kMark) != std::string_view::npos) return;
  Require(ReplaceAll(ReplaceAll(text, from, kMark), kMark, from) == text, "a replacement can be undone");
}

void CheckDelimiters(std::string_view text, std::string_view left, std::string_view right, int start,
                     CaseMode mode) {
  const std::string between = TextBetween(text, left, right, start, mode);
  Require(text.find(between) != std::string_view::npos, "TextBetween gives a part of the text");
  const std::string leftQuoted = ReplaceAll(left, kQuotePlaceholder, "\"");
  const std::string rightQuoted = ReplaceAll(right, kQuotePlaceholder, "\"");
  Require(TextBetween(text, leftQuoted, rightQuoted, start, mode) == between,
          "the quote placeholder stands for a double quote");

  const std::string before = TextBeforeDelimiter(text, left);
  Require(text.starts_with(before), "TextBeforeDelimiter gives a prefix");
  if (FindText(text, left) > 0) {
    Require(text.substr(before.size()).starts_with(left), "the delimiter follows the text before it");
    if (!left.empty()) Require(FindText(before, left) < 0, "the text before the first delimiter lacks it");
  } else {
    Require(before.empty(), "no delimiter, nothing before it");
  }

  const std::string after = TextAfterDelimiter(text, left);
  if (!left.empty() && FindText(text, left) > 0) {
    Require(text.ends_with(std::string(left) + after), "the text after the delimiter ends the text");
    Require(FindText(after, left) < 0, "the text after the last delimiter lacks it");
  } else {
    Require(after.empty(), "no delimiter, nothing after it");
  }
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  const CaseMode mode = (options & 1) != 0 ? CaseMode::IgnoreAscii : CaseMode::Sensitive;
  const int start = options >> 1;
  const std::string_view text = input.Text();
  const std::string_view first = input.Text();
  const std::string_view second = input.Text();

  CheckFindText(text, first, start, mode);
  CheckSplitText(text, first);
  CheckTrimAndCase(text);
  CheckReplaceAll(text, first, second);
  CheckDelimiters(text, first, second, start, mode);
  return 0;
}
