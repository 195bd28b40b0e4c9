#pragma once
// JSON objects on one line: the events of `record --json` (an object whose first
// member is "event") and the objects the room store shows (rooms, recordings),
// with arrays of them. Keys in the order added; strings as UTF-8 with quotes,
// backslashes and control characters (C0, DEL, C1) escaped, \u00XX for the
// controls, and each invalid UTF-8 byte written as U+FFFD, so that any text from
// the network or a file name makes valid JSON. Pure; one thread per object.

#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// `utf8` as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);

// The values, each already JSON (a JsonLine's Finish(), JsonString ...), as one
// array: "[a,b]", "[]" when there are none.
std::string JsonArray(const std::vector<std::string>& values);

class JsonLine {
 public:
  // An object without members yet.
  JsonLine() : text_("{") {}
  // An object whose first member is "event": `event`.
  explicit JsonLine(std::string_view event);
  JsonLine& Text(std::string_view key, std::string_view utf8);
  JsonLine& Integer(std::string_view key, long long value);
  // With up to `decimals` digits after the point; a value that is not finite is 0.
  JsonLine& Number(std::string_view key, double value, int decimals);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  // A value that is JSON already: an object or array this writer made.
  JsonLine& Json(std::string_view key, std::string_view json);
  // The object, without a line end.
  std::string Finish() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

}  // namespace liverec
