// RegexObject over the "VBScript.RegExp" server. The server counts positions
// in UTF-16 code units; callers want byte offsets into their code page 936
// text, which are found by searching (see BytePosition).

#include "script/regex_object.h"

#include "platform/text.h"

namespace liverec {
namespace {

// "#引号" in code page 936: the placeholder that Search can turn into '"'.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

}  // namespace

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject& other) = default;
RegexObject& RegexObject::operator=(const RegexObject& other) = default;

bool RegexObject::Search(const std::string& pattern, const std::string& target, bool caseSensitive,
                         bool multiline, bool global, bool substituteQuotes) {
  regex_.Clear();
  matches_.Clear();
  regex_.Create("VBScript.RegExp");
  regex_.Write("IgnoreCase", {!caseSensitive});
  regex_.Write("Multiline", {multiline});
  // The server has no Singleline member: this write fails and is ignored, so
  // `.` keeps not matching a line feed.
  regex_.Write("Singleline", {true});
  regex_.Write("Global", {global});
  regex_.Write("Pattern",
               {substituteQuotes ? ReplaceAll(pattern, kQuotePlaceholder, "\"") : pattern});
  target_ = TextVariant(target);
  matches_ = regex_.CallObject("Execute", {target_});
  return !matches_.IsEmpty();
}

std::string RegexObject::GetPattern() const {
  if (regex_.IsEmpty()) return "";
  return regex_.ReadText("Pattern");
}

std::string RegexObject::Replace(const std::string& replacement) const {
  return regex_.CallText("Replace", {target_, replacement});
}

int RegexObject::MatchCount() const { return static_cast<int>(matches_.ReadNumber("Count")); }

std::string RegexObject::MatchText(int matchIndex, int* bytePosition) const {
  const AutomationObject match = matches_.ReadObject("Item", {matchIndex - 1});
  const std::string text = match.ReadText("Value");
  if (bytePosition) *bytePosition = BytePosition(match, text);
  return text;
}

std::string RegexObject::SubMatchText(int matchIndex, int subIndex, int* bytePosition) const {
  const AutomationObject match = matches_.ReadObject("Item", {matchIndex - 1});
  const std::string text = match.ReadObject("SubMatches").ReadText("Item", {subIndex - 1});
  if (bytePosition) *bytePosition = BytePosition(match, text);
  return text;
}

int RegexObject::SubMatchCount() const {
  return static_cast<int>(
      matches_.ReadObject("Item", {0}).ReadObject("SubMatches").ReadNumber("Count"));
}

int RegexObject::BytePosition(const AutomationObject& match, const std::string& text) const {
  // A character takes at least one byte, so the match's byte offset is never
  // below its character index: search for the returned text from there. The
  // search ignores case exactly when the regular expression does not. An empty
  // text (nothing matched, or a read that failed) is never found.
  if (text.empty()) return -2;
  const std::string target = VariantText(target_);
  const int firstIndex = static_cast<int>(match.ReadNumber("FirstIndex"));
  const CaseMode mode =
      regex_.ReadText("IgnoreCase") == "0" ? CaseMode::IgnoreAscii : CaseMode::Sensitive;
  const int found = FindText(target, text, firstIndex < 1 ? 1 : firstIndex, mode);
  return found - 1;
}

}  // namespace liverec
