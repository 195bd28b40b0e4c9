#pragma once
// A small strict JSON reader for the bodies of API requests. It accepts exactly
// RFC 8259 JSON: no comments, no trailing commas, no single quotes, no NaN, no
// lone surrogates, no invalid UTF-8, no control characters inside strings, no
// duplicate member names, nothing after the value but white space. Its input
// its nesting and its objects' sizes are bounded, so a hostile body costs a bounded amount of memory
// and stack. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

inline constexpr std::size_t kMaxRequestJsonBytes = 64 * 1024;
inline constexpr int kMaxRequestJsonDepth = 16;
// Per object; it also bounds the search for duplicate names.
inline constexpr std::size_t kMaxRequestJsonMembers = 256;

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;                                       // finite
  std::string text;                                        // UTF-8
  std::vector<JsonValue> items;                            // an array's
  std::vector<JsonMember> members;                         // an object's, in order, names unique

  // The member `name` of an object; nullptr when absent or not an object.
  const JsonValue* Member(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

struct JsonParseResult {
  std::optional<JsonValue> value;
  std::string error;  // why not, with the byte offset, when `value` is empty
};

// Reads `text` as one JSON value; over kMaxRequestJsonBytes or nested deeper than
// kMaxRequestJsonDepth is refused.
JsonParseResult ParseRequestJson(std::string_view text);

}  // namespace liverec
