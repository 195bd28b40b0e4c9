// ParseRequestJson (service/request_json.h), the strict reader of API request
// bodies, on arbitrary bytes: it never crashes, refuses what is over its size
// bound, and a document it accepts, written back as JSON, reads back as the same
// document (so nothing is lost or invented on the way in).
//
// Input: the text to parse.

#include <cstdio>
#include <string>

#include "service/request_json.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

// Writes the value back as JSON text by recursion, in the stored order of items and members, so
// equal values always give the same text.
void Write(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBoolean: out += value.boolean ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: {
      char text[32];
      // Seventeen significant digits are enough for a double to read back unchanged. For example,
      // 0.1 writes as "0.10000000000000001".
      std::snprintf(text, sizeof text, "%.17g", value.number);
      out += text;
      return;
    }
    case JsonValue::Kind::kString: {
      out += '"';
      for (const char c : value.text) {
        // Quote and backslash are the only bytes escaped with a plain backslash. Bytes above 0x7F
        // pass through unchanged.
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
      }
      out += '"';
      return;
    }
    case JsonValue::Kind::kArray:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        Write(value.items[i], out);
      }
      out += ']';
      return;
    case JsonValue::Kind::kObject:
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        // A member name is written through a temporary string value, so names get exactly the
        // escaping that string values get.
        Write(JsonValue{JsonValue::Kind::kString, false, 0, value.members[i].name, {}, {}}, out);
        out += ':';
        Write(value.members[i].value, out);
      }
      out += '}';
      return;
  }
}

// Compares every field, including those that the kind leaves unused, then items and members
// pairwise in order. Member order and repeated names therefore count.
bool Same(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.number != b.number || a.text != b.text ||
      a.items.size() != b.items.size() || a.members.size() != b.members.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!Same(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name || !Same(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const JsonParseResult parsed = ParseRequestJson(text);
  if (!parsed.value) {
    Require(!parsed.error.empty(), "a refusal says why");
    return 0;
  }
  // Any accepted input must lie within the size bound.
  Require(size <= kMaxRequestJsonBytes, "nothing over the size bound is read");
  std::string written;
  Write(*parsed.value, written);
  const JsonParseResult again = ParseRequestJson(written);
  // The written text may be longer than the input, through escapes and 17-digit numbers: "0.1"
  // grows to 19 bytes. Only then may the second parse refuse it.
  Require(again.value.has_value() || written.size() > kMaxRequestJsonBytes, "a document's JSON text parses");
  if (again.value) Require(Same(*parsed.value, *again.value), "a document's JSON text reads back as the same document");
  return 0;
}
