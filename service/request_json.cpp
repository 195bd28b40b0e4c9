/*
 * Parses a request body of at most kMaxRequestJsonBytes into a JsonValue, strictly. The whole text
 * must be one value, with only JSON whitespace around it. Containers may nest at most
 * kMaxRequestJsonDepth deep, objects may hold at most kMaxRequestJsonMembers members, and
 * duplicate member names are refused. Strings are checked as UTF-8 with escapes and surrogate
 * pairs decoded; numbers must follow the JSON grammar and be finite doubles. On failure the
 * result's error holds the first reason and its byte offset.
 */
#include "service/request_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"

namespace liverec {
namespace {

// A recursive-descent reader over `text_`; each failure records the first
// reason and its offset, and every caller returns at once.
class Reader {
 public:
  // Holds a view only: `text` must outlive the Reader, which ParseRequestJson's temporary does.
  explicit Reader(std::string_view text) : text_(text) {}

  JsonParseResult ReadDocument() {
    JsonParseResult result;
    JsonValue value;
    SkipSpace();
    if (ReadValue(value, 1)) {
      SkipSpace();
      if (pos_ == text_.size()) {
        result.value = std::move(value);
        return result;
      }
      Fail("unexpected text after the value");
    }
    // For example "expected ':' at byte 7", counted from the start of the text.
    result.error = error_ + " at byte " + std::to_string(errorPos_);
    return result;
  }

 private:
  bool Fail(const char* reason) {
    // Only the first failure is kept; the Fail calls made while the parse unwinds leave it as it
    // is.
    if (error_.empty()) {
      error_ = reason;
      errorPos_ = pos_;
    }
    return false;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }

  bool Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails.
    if (text_.substr(pos_, word.size()) != word) return Fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool ReadValue(JsonValue& value, int depth) {
    if (AtEnd()) return Fail("unexpected end of text");
    switch (Peek()) {
      case '{':
        return ReadObject(value, depth);
      case '[':
        return ReadArray(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return ReadString(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBoolean;
        value.boolean = true;
        return Literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBoolean;
        return Literal("false");
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return Literal("null");
      // Anything else goes to ReadNumber, which reports a character that starts no value, such as
      // 'x', as "invalid value".
      default:
        value.kind = JsonValue::Kind::kNumber;
        return ReadNumber(value.number);
    }
  }

  bool ReadObject(JsonValue& value, int depth) {
    // Only containers check the depth: the top level is depth 1, so a container at depth
    // kMaxRequestJsonDepth + 1 is refused.
    if (depth > kMaxRequestJsonDepth) return Fail("nested too deeply");
    value.kind = JsonValue::Kind::kObject;
    ++pos_;  // {
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (AtEnd() || Peek() != '"') return Fail("expected a member name");
      std::string name;
      if (!ReadString(name)) return false;
      // Checked after the name and before its value, so an object never holds more than the limit.
      if (value.members.size() == kMaxRequestJsonMembers) return Fail("too many members");
      for (const auto& member : value.members) {
        if (member.name == name) return Fail("duplicate member name");
      }
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      JsonValue member;
      if (!ReadValue(member, depth + 1)) return false;
      value.members.push_back(JsonMember{std::move(name), std::move(member)});
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of text");
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      // A trailing comma, as in {"a":1,}, then fails on the next pass with "expected a member
      // name".
      if (Peek() != ',') return Fail("expected ',' or '}'");
      ++pos_;
    }
  }

  bool ReadArray(JsonValue& value, int depth) {
    if (depth > kMaxRequestJsonDepth) return Fail("nested too deeply");
    value.kind = JsonValue::Kind::kArray;
    ++pos_;  // [
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      JsonValue item;
      if (!ReadValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of text");
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Fail("expected ',' or ']'");
      ++pos_;
    }
  }

  // Four hex digits after "\u".
  bool ReadHex4(std::uint32_t& unit) {
    // pos_ never passes the end of the text here, so the subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) return Fail("truncated \\u escape");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      // Builds the value one digit at a time: "00e9" gives 0xE9.
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        // Steps back so the reported offset is that of the bad digit.
        --pos_;
        return Fail("invalid \\u escape");
      }
    }
    return true;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes for U+0080 to U+07FF: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool ReadEscape(std::string& out) {
    if (AtEnd()) return Fail("unexpected end of text");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default:
        --pos_;
        return Fail("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!ReadHex4(unit)) return false;
    // A low surrogate is valid only as the second half of a pair.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("lone low surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u") return Fail("lone high surrogate");
      pos_ += 2;
      if (!ReadHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, unit);
    return true;
  }

  bool ReadString(std::string& out) {
    ++pos_;  // "
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      const char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!ReadEscape(out)) return false;
        continue;
      }
      // Raw control characters must be written as escapes.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      const std::size_t length = Utf8SequenceLength(text_.substr(pos_));
      // A length of 0 from Utf8SequenceLength means the bytes at pos_ do not start a valid
      // sequence.
      if (length == 0) return Fail("invalid UTF-8");
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  // The JSON number grammar checked by hand (from_chars would also take "1." or
  // "01" forms that JSON does not), then converted by from_chars.
  bool ReadNumber(double& number) {
    const std::size_t start = pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (!AtEnd() && Peek() == '-') ++pos_;
    if (AtEnd()) return Fail("invalid number");
    // A leading 0 is taken alone: in "01" the number ends before the 1, which then fails as text
    // that follows the value.
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("invalid value");
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (digits() == 0) return Fail("invalid number");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (digits() == 0) return Fail("invalid number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [end, code] = std::from_chars(first, last, number);
    // A value such as 1e400 is out of range. pos_ goes back to the start of the number, so the
    // error points at it.
    if (code != std::errc() || end != last || !std::isfinite(number)) {
      pos_ = start;
      return Fail("number out of range");
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t errorPos_ = 0;
};

}  // namespace

// Linear search; nullptr for a value that is not an object or a name that is absent. The parser
// refuses duplicate names, so the first match is the only one.
const JsonValue* JsonValue::Member(std::string_view name) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

JsonParseResult ParseRequestJson(std::string_view text) {
  // Checked before any parsing; this error carries no byte offset.
  if (text.size() > kMaxRequestJsonBytes) {
    JsonParseResult result;
    result.error = "the JSON text is larger than " + std::to_string(kMaxRequestJsonBytes) + " bytes";
    return result;
  }
  return Reader(text).ReadDocument();
}

}  // namespace liverec
