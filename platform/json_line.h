#pragma once
// JSON objects on one line: the events of `record --json` (an object whose first
// member is "event") and the objects the room store shows (rooms, recordings),
// with arrays of them. Keys in the order added; strings as UTF-8 with quotes,
// backslashes and control characters (C0, DEL, C1) escaped, \u00XX for the
// controls, and each invalid UTF-8 byte written as U+FFFD, so that any text from
// the network or a file name makes valid JSON. Pure; one thread per object.

#include <string>
#include <string_view>
#include <utility>

namespace liverec {

// `utf8` as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);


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

// A JSON array, written value by value into one text, so that a long list (a
// history of many thousand recordings) is not held twice.
class JsonArray {
 public:
  // A value that is JSON already: a JsonLine's Finish(), a JsonString ...
  JsonArray& Add(std::string_view json);
  // The array ("[]" when empty); the object is spent.
  std::string Finish() && {
    text_ += ']';
    return std::move(text_);
  }

 private:
  std::string text_ = "[";
};

}  // namespace liverec
