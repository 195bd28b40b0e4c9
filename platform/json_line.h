#pragma once
// One JSON object on one line, for `record --json`: keys in the order added,
// strings as UTF-8 with quotes, backslashes and control characters (C0, DEL, C1)
// escaped, \u00XX for the controls, and each invalid UTF-8 byte written as
// U+FFFD, so that any text from the network or a file name makes valid JSON.
// Pure; one thread per object.

#include <string>
#include <string_view>

namespace liverec {

// `utf8` as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);

class JsonLine {
 public:
  // An object whose first member is "event": `event`.
  explicit JsonLine(std::string_view event);
  JsonLine& Text(std::string_view key, std::string_view utf8);
  JsonLine& Integer(std::string_view key, long long value);
  // With up to `decimals` digits after the point; a value that is not finite is 0.
  JsonLine& Number(std::string_view key, double value, int decimals);
  // The object, without a line end.
  std::string Finish() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

}  // namespace liverec
