/*
 * Builds one-line JSON by appending to a single text: JsonString escapes UTF-8, while JsonLine and
 * JsonArray keep an open text starting with "{" or "[", put a comma before every member after the
 * first, and close it in Finish.
 */
#include "platform/json_line.h"

#include <cmath>
#include <cstdio>

#include "platform/utf8.h"

namespace liverec {
namespace {

// Printable ASCII other than the two characters JSON escapes.
bool IsPlainAscii(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

std::string JsonString(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  // Each pass consumes a run of plain ASCII, one UTF-8 sequence or one invalid byte, so the loop
  // always moves forward and ends.
  while (!utf8.empty()) {
    // A run of printable ASCII needs no escape: appended at once, as most text is.
    std::size_t plain = 0;
    while (plain < utf8.size() && IsPlainAscii(utf8[plain])) ++plain;
    if (plain > 0) {
      out.append(utf8.substr(0, plain));
      utf8.remove_prefix(plain);
      continue;
    }
    const std::size_t length = Utf8SequenceLength(utf8);
    // A length of 0 marks a byte that starts no valid sequence; it becomes U+FFFD and only that
    // one byte is dropped, so the bytes after it are examined afresh.
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      utf8.remove_prefix(1);
      continue;
    }
    const int control = Utf8ControlCode(utf8, length);
    if (control >= 0) {
      out += "\\u00";
      out += kHex[control >> 4];
      out += kHex[control & 0xF];
    } else if (utf8[0] == '"' || utf8[0] == '\\') {
      out += '\\';
      out += utf8[0];
    } else {
      out.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  out += '"';
  return out;
}

JsonLine::JsonLine(std::string_view event) : text_("{\"event\":" + JsonString(event)) {}

JsonArray& JsonArray::Add(std::string_view json) {
  if (text_.size() > 1) text_ += ',';
  text_ += json;
  return *this;
}

void JsonLine::Key(std::string_view key) {
  // A size over 1 means a member exists past "{", so after JsonLine("start") the next key is
  // preceded by a comma.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view utf8) {
  Key(key);
  text_ += JsonString(utf8);
  return *this;
}

JsonLine& JsonLine::Integer(std::string_view key, long long value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Number(std::string_view key, double value, int decimals) {
  Key(key);
  char text[64];
  // JSON has no NaN or infinity, so such a value is written as 0 with the requested decimals.
  std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
  text_ += text;
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonLine& JsonLine::Json(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

}  // namespace liverec
