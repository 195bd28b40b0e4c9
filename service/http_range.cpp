/*
 * Turns one Range header into the bytes to serve, given the file's size. Decimal accepts only a
 * non-empty run of digits that fits 64 bits, with nothing after it. JudgeRange trims spaces,
 * splits at the dash and handles the suffix and first-last forms. Anything it cannot read falls
 * back to the whole file.
 */
#include "service/http_range.h"

#include <charconv>
#include <optional>

namespace liverec {
namespace {

std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRangeAnswer JudgeRange(std::string_view header, std::uint64_t size) {
  using Kind = ByteRangeAnswer::Kind;
  ByteRangeAnswer whole;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return whole;
  std::string_view spec = header.substr(kUnit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole;
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);

  ByteRangeAnswer answer;
  answer.kind = Kind::kPartial;
  if (firstText.empty()) {  // "-N": the last N bytes
    const auto suffix = Decimal(lastText);
    if (!suffix) return whole;
    // Example with size 1000: -200 gives first 800 and length 200; -5000 is clamped to first 0 and
    // length 1000.
    if (*suffix == 0 || size == 0) return {Kind::kUnsatisfiable, 0, 0};
    answer.length = *suffix < size ? *suffix : size;
    answer.first = size - answer.length;
    return answer;
  }
  const auto first = Decimal(firstText);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    const auto given = Decimal(lastText);
    if (!given || *given < *first) return whole;
    // A last byte beyond the file is cut to size - 1, so 0-99999 on 1000 bytes gives length 1000,
    // and 100- gives 900. On an empty file every first-last range is unsatisfiable.
    if (*given < last) last = *given;
  }
  if (*first >= size) return {Kind::kUnsatisfiable, 0, 0};
  answer.first = *first;
  answer.length = last - *first + 1;
  return answer;
}

}  // namespace liverec
