// JsonObject::Parse (script/json_object.h) on arbitrary code page 936 texts, as
// the share-link resolution hands it the room-information answer, then the reads
// that the resolution and other callers make.
//
// Input: the text to parse.

#include <string>
#include <vector>

#include "platform/text.h"
#include "script/json_object.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

constexpr int kObjectType = 4;
constexpr int kArrayType = 5;

void CheckParse(JsonObject& json, const std::string& text) {
  const bool parsed = json.Parse(text);
  const int type = json.ValueType();
  if (!parsed) {
    Require(type == 0 && json.GetText().empty(), "text that is no JSON leaves a null document");
    return;
  }
  Require(type == 1 || type == 2 || type == kObjectType || type == kArrayType || type == 6,
          "a parsed document is a boolean, number, object, array or string");
  json.GetText("data.room.stream_url.rtmp_pull_url");
  std::vector<std::string> names;
  Require(json.MemberNames(names) >= 0 && json.ArrayLength() >= 0, "counts are never negative");
  if (type != kObjectType && type != kArrayType) return;
  // The document's own JSON text reads back as the same document. A parsed
  // "\u2400" leaves as a bare backslash (the object's backslash convention), so
  // such documents are left out.
  if (FindText(text, "\\u2400", 1, CaseMode::IgnoreAscii) > 0) return;
  const std::string serialized = json.ToText();
  Require(json.Parse(serialized), "a document's JSON text parses");
  Require(json.ToText() == serialized, "a document's JSON text reads back as the same document");
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every Parse starts a fresh engine, so one object serves all inputs and no
  // input pays for an engine it never uses.
  static liverec::JsonObject json;
  liverec::CheckParse(json, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
