/*
 * Builds recording file names from templates. NameFieldsAt derives local date and time texts from
 * a millisecond timestamp. CheckNameTemplate and ExpandNameTemplate both look placeholders up
 * through FieldOf. Expansion copies unknown or unclosed braces literally, and its result then goes
 * through SafeFileName, which replaces unsafe characters and caps the length in bytes.
 */
#include "shell/name_template.h"

#include <charconv>
#include <ctime>

#include "platform/utf8.h"

namespace liverec {
namespace {

// The placeholder named `name` (between the braces), or nullptr.
const std::string* FieldOf(std::string_view name, const NameFields& fields) {
  if (name == "room") return &fields.roomId;
  if (name == "ts") return &fields.timestamp;
  if (name == "date") return &fields.date;
  if (name == "time") return &fields.time;
  if (name == "title") return &fields.title;
  return nullptr;
}

std::string LocalTimeText(std::time_t seconds, const char* format) {
  std::tm local{};
  // When localtime_r fails, the text is empty, so {date} or {time} expands to nothing.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  // strftime returns 0 when the result does not fit in 32 bytes, which also gives an empty text.
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}

}  // namespace

NameFields NameFieldsAt(const std::string& timestamp) {
  NameFields fields;
  fields.timestamp = timestamp;
  long long milliseconds = 0;
  const auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), milliseconds);
  // Only text that parses as a whole number sets date and time. For example, "1700000000123" gives
  // 1700000000 seconds, while "12a" or "" leaves both fields empty.
  if (error == std::errc() && end == timestamp.data() + timestamp.size()) {
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    fields.date = LocalTimeText(seconds, "%Y%m%d");
    fields.time = LocalTimeText(seconds, "%H%M%S");
  }
  return fields;
}

bool CheckNameTemplate(std::string_view nameTemplate, std::string* reason) {
  const NameFields none;
  for (std::size_t at = 0; at < nameTemplate.size(); ++at) {
    // Every closing brace that belongs to a placeholder is skipped by the jump to `close` below,
    // so any "}" seen here is unmatched.
    if (nameTemplate[at] == '}') {
      *reason = "has a \"}\" that closes no placeholder";
      return false;
    }
    if (nameTemplate[at] != '{') continue;
    const std::size_t close = nameTemplate.find('}', at);
    if (close == std::string_view::npos) {
      *reason = "has a \"{\" that is never closed";
      return false;
    }
    // For "{ab{c}", the name is "ab{c", which is unknown and is rejected.
    const std::string_view name = nameTemplate.substr(at + 1, close - at - 1);
    // Empty fields are enough here, because only whether the name is known matters.
    if (FieldOf(name, none) == nullptr) {
      *reason = "knows no placeholder {" + std::string(name) + "} (only {room}, {ts}, {date}, {time}, {title})";
      return false;
    }
    at = close;
  }
  return true;
}

std::string ExpandNameTemplate(std::string_view nameTemplate, const NameFields& fields) {
  std::string name;
  for (std::size_t at = 0; at < nameTemplate.size(); ++at) {
    // A "{" with no match, or with an unknown name, is copied as a single character. For example,
    // "{x}" comes out as "{x}".
    const std::size_t close = nameTemplate[at] == '{' ? nameTemplate.find('}', at) : std::string_view::npos;
    const std::string* field =
        close == std::string_view::npos ? nullptr : FieldOf(nameTemplate.substr(at + 1, close - at - 1), fields);
    if (field == nullptr) {
      name += nameTemplate[at];
      continue;
    }
    name += *field;
    at = close;
    // A long title cannot make the text to clean up large.
    if (name.size() > 4 * kMaxNameBytes) break;
  }
  std::string safe = SafeFileName(name);
  // Falling back to the cleaned timestamp keeps the name non-empty whenever the timestamp itself
  // survives cleaning.
  return safe.empty() ? SafeFileName(fields.timestamp) : safe;
}

std::string SafeFileName(std::string_view name) {
  std::string safe;
  while (!name.empty()) {
    std::size_t length = Utf8SequenceLength(name);
    // A length of 0 means the bytes here are not valid UTF-8: one byte is consumed and written as
    // "_".
    std::string_view character = name.substr(0, length == 0 ? 1 : length);
    if (length == 0 || character == "/" || Utf8ControlCode(name, length) >= 0) character = "_";
    name.remove_prefix(length == 0 ? 1 : length);
    // Dots and spaces are skipped only while nothing has been kept yet. For example, ". .a"
    // becomes "a".
    if (safe.empty() && (character == "." || character == " ")) continue;
    // The name stops before a character that would pass kMaxNameBytes, so a multi-byte character
    // is never split.
    if (safe.size() + character.size() > kMaxNameBytes) break;
    safe += character;
  }
  while (!safe.empty() && safe.back() == ' ') safe.pop_back();
  return safe;
}

}  // namespace liverec
