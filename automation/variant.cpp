// Variant: an immutable value shared between copies, with the automation
// coercion rules that callers rely on (see automation/automation.h).

#include <charconv>
#include <cmath>
#include <variant>

#include "automation/automation.h"

namespace liverec {

// The alternatives are in the order of Variant::Kind, starting at Null; an
// Empty variant has no storage at all.
struct Variant::Storage {
  // kind() adds each alternative's index to Kind::Null, so the index is the offset from Null;
  // reordering this list changes every reported kind.
  std::variant<std::monostate, bool, long long, double, std::u16string, ByteData, DispatchPtr>
      value;
};

namespace {

// Each char becomes one char16_t without conversion, so only ASCII input keeps its meaning; here
// it only carries digits that to_chars produced.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Text that reads as a number: optional blanks, a decimal number, optional
// blanks. Anything else is no number.
bool ParseNumber(std::u16string_view text, double* number) {
  const std::u16string_view blanks = u" \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::u16string_view::npos) return false;
  const auto last = text.find_last_not_of(blanks);
  std::string ascii;
  for (char16_t c : text.substr(first, last - first + 1)) {
    // A non-ASCII unit rejects the whole text rather than being narrowed, so full-width digits
    // never read as a number.
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  // from_chars takes a leading minus but not a plus, so one plus is skipped here: "+1.5" gives
  // 1.5.
  if (*begin == '+') ++begin;
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // A partial parse fails: "12abc" stops at 'a' and "0x10" stops at 'x', so neither is a number; a
  // value out of a double's range also fails.
  if (error != std::errc() || stop != end) return false;
  *number = value;
  return true;
}

std::u16string NumberText(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  char buffer[64];
  // Integral values below 1e15 read as plain digits: a millisecond timestamp
  // is 13 digits, never "1.7e+12".
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    return Widen(std::string_view(buffer, result.ptr - buffer));
  }
  // Other values get the shortest text that reads back exactly: 0.5 gives "0.5", and 1e20 gives
  // "1e+20".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(std::string_view(buffer, result.ptr - buffer));
}

bool EqualsAsciiNoCase(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // Only A to Z are folded, so `lower` must already be lower-case ASCII for a match.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

Variant Variant::MakeNull() {
  Variant v;
  // A Null variant owns storage holding monostate, which keeps it apart from an Empty one whose
  // storage_ is null.
  v.storage_ = std::make_shared<const Storage>(Storage{std::monostate{}});
  return v;
}

Variant::Variant(bool value) : storage_(std::make_shared<const Storage>(Storage{value})) {}
Variant::Variant(int value) : Variant(static_cast<long long>(value)) {}
Variant::Variant(long long value) : storage_(std::make_shared<const Storage>(Storage{value})) {}
Variant::Variant(double value) : storage_(std::make_shared<const Storage>(Storage{value})) {}
Variant::Variant(std::u16string value)
    : storage_(std::make_shared<const Storage>(Storage{std::move(value)})) {}
// A null pointer yields an empty String variant, not an Empty one.
Variant::Variant(const char16_t* value) : Variant(std::u16string(value ? value : u"")) {}
Variant::Variant(ByteData value)
    : storage_(std::make_shared<const Storage>(Storage{std::move(value)})) {}
Variant::Variant(DispatchPtr value) {
  // A null object pointer leaves storage_ null, so it makes an Empty variant rather than an
  // Object.
  if (value) storage_ = std::make_shared<const Storage>(Storage{std::move(value)});
}

Variant::Kind Variant::kind() const {
  if (!storage_) return Kind::Empty;
  // Example: a stored double has index 3, so the result is Kind::Null plus 3.
  return static_cast<Kind>(static_cast<int>(Kind::Null) + static_cast<int>(storage_->value.index()));
}

bool Variant::IsEmpty() const { return !storage_; }

std::u16string Variant::ToString() const {
  switch (kind()) {
    case Kind::Empty:
    case Kind::Null:
    case Kind::Bytes:
    case Kind::Object:
      return {};
    case Kind::Bool:
      // True becomes "-1", matching the -1 that ToNumber gives, and false becomes "0".
      return std::get<bool>(storage_->value) ? u"-1" : u"0";
    case Kind::Int:
      // Integers go through NumberText as doubles, so 42 reads "42".
      return NumberText(static_cast<double>(std::get<long long>(storage_->value)));
    case Kind::Double:
      return NumberText(std::get<double>(storage_->value));
    case Kind::String:
      return std::get<std::u16string>(storage_->value);
  }
  return {};
}

double Variant::ToNumber() const {
  switch (kind()) {
    case Kind::Empty:
    case Kind::Null:
    case Kind::Bytes:
    case Kind::Object:
      return 0;
    case Kind::Bool:
      return std::get<bool>(storage_->value) ? -1 : 0;
    case Kind::Int:
      return static_cast<double>(std::get<long long>(storage_->value));
    case Kind::Double:
      return std::get<double>(storage_->value);
    case Kind::String: {
      double number = 0;
      // Text that does not read as a number in full, such as "" or "12abc", gives 0 rather than
      // failing.
      return ParseNumber(std::get<std::u16string>(storage_->value), &number) ? number : 0;
    }
  }
  return 0;
}

bool Variant::ToBool() const {
  switch (kind()) {
    case Kind::Empty:
    case Kind::Null:
    case Kind::Bytes:
    case Kind::Object:
      return false;
    case Kind::Bool:
      return std::get<bool>(storage_->value);
    case Kind::Int:
    case Kind::Double: {
      const double number = ToNumber();
      // NaN counts as false even though it compares unequal to 0.
      return number != 0 && !std::isnan(number);
    }
    case Kind::String: {
      const std::u16string& text = std::get<std::u16string>(storage_->value);
      // Any case of "true" is true; "false" or "yes" fail the parse and give false, while "-1" or
      // " 2 " are true as numbers.
      if (EqualsAsciiNoCase(text, u"true")) return true;
      double number = 0;
      return ParseNumber(text, &number) && number != 0 && !std::isnan(number);
    }
  }
  return false;
}

DispatchPtr Variant::ToObject() const {
  return kind() == Kind::Object ? std::get<DispatchPtr>(storage_->value) : nullptr;
}

ByteData Variant::ToBytes() const {
  return kind() == Kind::Bytes ? std::get<ByteData>(storage_->value) : ByteData{};
}

}  // namespace liverec
