#pragma once
// RegexObject: one regular-expression search over one target text (code page 936),
// then questions about its matches. Match and sub-match numbers count from 1.
// Driven through the "VBScript.RegExp" automation server.
//
// Threads: created, used and released on one thread.

#include <string>

#include "script/automation_object.h"

namespace liverec {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject& other);            // shares the regex and matches, copies the target
  RegexObject& operator=(const RegexObject& other);

  bool Search(const std::string& pattern, const std::string& target,
              bool caseSensitive = false, bool multiline = true, bool global = true,
              bool substituteQuotes = false);
  std::string GetPattern() const;
  std::string Replace(const std::string& replacement = "") const;
  int MatchCount() const;
  // bytePosition, when given, receives the 0-based byte offset of the match (-2 when not found).
  std::string MatchText(int matchIndex, int* bytePosition = nullptr) const;
  std::string SubMatchText(int matchIndex, int subIndex, int* bytePosition = nullptr) const;
  int SubMatchCount() const;

 private:
  // 0-based byte offset of `text`, a value of `match`, in the target; -2 when
  // it is not found there.
  int BytePosition(const AutomationObject& match, const std::string& text) const;

  AutomationObject regex_;
  AutomationObject matches_;
  Variant target_;
};

}  // namespace liverec
