/*
 * Checks the JSON body of a room request and fills a RoomRequest. ReadRoomRequest walks the body's
 * members in order: it checks link itself and sends every other member to ReadOption. ReadOption
 * routes by name to ReadText or ReadAmount and then applies the option's own rule. The first
 * failure returns with a message in error. A repeated member overwrites the earlier value.
 */
#include "service/http_room_request.h"

#include <algorithm>
#include <string_view>

#include "shell/name_template.h"

namespace liverec {
namespace {

constexpr std::size_t kMaxLinkBytes = 4096;
constexpr std::size_t kMaxOptionTextBytes = 4096;
// Generous ceilings: a day for a split or a stall time-out, a terabyte for a part.
constexpr double kMaxSplitSeconds = 86400;
// 1024 * 1024 megabytes is the terabyte given in the comment above.
constexpr double kMaxSplitMegabytes = 1024 * 1024;
constexpr double kMaxStallSeconds = 86400;

bool HasControlCharacter(std::string_view text) {
  // Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and up, as in UTF-8 text,
  // pass.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ReadText(const JsonValue& value, std::string_view name, std::string* out, std::string* error) {
  if (value.kind != JsonValue::Kind::kString) {
    *error = "\"" + std::string(name) + "\" must be a string";
    return false;
  }
  // Both checks run before the copy, so a refused text leaves the option as it was.
  if (value.text.size() > kMaxOptionTextBytes || HasControlCharacter(value.text)) {
    *error = "\"" + std::string(name) + "\" is too long or holds a control character";
    return false;
  }
  *out = value.text;
  return true;
}

bool ReadAmount(const JsonValue& value, std::string_view name, double ceiling, double* out, std::string* error) {
  // The range is inclusive, and the message prints the ceiling as a whole number: split_size
  // accepts 0 to 1048576.
  if (value.kind != JsonValue::Kind::kNumber || value.number < 0 || value.number > ceiling) {
    *error = "\"" + std::string(name) + "\" must be a number from 0 to " + std::to_string(static_cast<long long>(ceiling));
    return false;
  }
  *out = value.number;
  return true;
}

bool IsOptionName(std::string_view name) {
  constexpr std::string_view kOptions[] = {"name", "output", "split_time", "split_size", "remux", "stall_timeout"};
  return std::find(std::begin(kOptions), std::end(kOptions), name) != std::end(kOptions);
}

bool ReadOption(const std::string& name, const JsonValue& value, RoomOptions& options, std::string* error) {
  if (name == "name") {
    if (!ReadText(value, name, &options.nameTemplate, error)) return false;
    std::string reason;
    // An empty template is accepted without CheckNameTemplate.
    if (!options.nameTemplate.empty() && !CheckNameTemplate(options.nameTemplate, &reason)) {
      *error = "\"name\": " + reason;
      return false;
    }
    return true;
  }
  if (name == "output") {
    if (!ReadText(value, name, &options.outputDirectory, error)) return false;
    // An empty text is accepted; any other text must start with '/'.
    if (!options.outputDirectory.empty() && options.outputDirectory.front() != '/') {
      *error = "\"output\" must be an absolute folder";
      return false;
    }
    return true;
  }
  if (name == "split_time") return ReadAmount(value, name, kMaxSplitSeconds, &options.splitSeconds, error);
  if (name == "split_size") return ReadAmount(value, name, kMaxSplitMegabytes, &options.splitMegabytes, error);
  if (name == "stall_timeout") return ReadAmount(value, name, kMaxStallSeconds, &options.stallTimeoutSeconds, error);
  if (name == "remux") {
    if (value.kind == JsonValue::Kind::kString && (value.text == "mp4" || value.text == "none")) {
      options.remuxMp4 = value.text == "mp4";
      return true;
    }
    *error = "\"remux\" must be \"mp4\" or \"none\"";
    return false;
  }
  *error = "unknown option \"" + name + "\"";
  return false;
}

}  // namespace

std::optional<RoomRequest> ReadRoomRequest(const JsonValue& body, std::string* error) {
  if (body.kind != JsonValue::Kind::kObject) {
    *error = "the body must be a JSON object";
    return std::nullopt;
  }
  RoomRequest request;
  bool haveLink = false;
  for (const auto& [name, value] : body.members) {
    if (name == "link") {
      if (value.kind != JsonValue::Kind::kString || value.text.empty() || value.text.size() > kMaxLinkBytes ||
          HasControlCharacter(value.text) || value.text.find(' ') != std::string::npos ||
          !(StartsWithIgnoringCase(value.text, "http://") || StartsWithIgnoringCase(value.text, "https://"))) {
        *error = "\"link\" must be an http:// or https:// link without spaces";
        return std::nullopt;
      }
      request.link = value.text;
      haveLink = true;
      continue;
    }
    // A null option is skipped. A null link fails the link check, and a null unknown member still
    // reaches ReadOption and is refused.
    if (value.kind == JsonValue::Kind::kNull && IsOptionName(name)) continue;
    if (!ReadOption(name, value, request.options, error)) return std::nullopt;
  }
  if (!haveLink) {
    *error = "\"link\" is missing";
    return std::nullopt;
  }
  return request;
}

}  // namespace liverec
