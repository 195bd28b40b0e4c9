#pragma once
// JsonObject: one JSON document kept as the variable "da" of its own JavaScript
// engine ("MSScriptControl.ScriptControl"), read and changed by path. Texts are
// code page 936. Copies share the engine and so the document.
//
// Paths are JavaScript member expressions relative to the document: "a.b",
// "list[2].name", "[0]" for an element of an array document, "" (or "da") for
// the whole document. A path that begins with "da" and denotes a value is used
// as it is; any other is qualified once ("da.x" without a member x becomes
// "da.da.x" and denotes nothing). Path texts are inserted into the statements
// unchanged: they come from the program, never from the network.
//
// Backslash convention: SetValue stores each backslash of a plain text as
// U+2400, and every text read out turns U+2400 back into a backslash, so a
// stored backslash comes out verbatim, also inside JSON text (ToText, GetJson).
//
// Parse reads JSON only, with the engine's JSON parser: the text is handed over
// as data and never run as script. Text that is no JSON (or is "null") gives
// false and a null document. A document nested deeper than the engine's limit
// (1000 levels) or too large for the engine's heap also gives false.
//
// Failures yield the empty value of the result kind: false, "", 0 (ValueType:
// 0 for null or missing, -1 when the path itself fails). The bool results of
// the statement-running operations (Clear, SetValue, ...) are the statement's
// value read as a bool; only Parse, ResolvePath, Exists and ValueType give
// real truth values.
//
// Threads: created, used and released on one thread.

#include <string>
#include <vector>

#include "script/automation_object.h"

namespace liverec {

class JsonObject {
 public:
  JsonObject();                 // name "da", Init()
  // Releases this reference to the engine; the last copy's release ends it.
  ~JsonObject();
  JsonObject(const JsonObject&) = default;
  JsonObject& operator=(const JsonObject&) = default;

  // A new object holding `text` parsed, as Parse on a new object leaves it, with
  // one engine started instead of two. `parsed` (when not null) receives what Parse
  // would return.
  static JsonObject Parsed(const std::string& text, bool* parsed);

  void Init();
  bool Parse(const std::string& text);
  // Parse without starting a new engine: the document is replaced and the engine,
  // with its library, is kept (copies sharing it see the new document). Nothing
  // of the earlier document stays reachable. For an object that reads one
  // document after another and is never copied, it saves an engine start (the
  // library compiled again) per document. False when the object has no engine.
  bool ParseInSameEngine(const std::string& text);
  bool Clear();
  std::string ToText();
  bool SetValue(const std::string& path = "", const std::string& value = "", bool isJson = false);
  bool SetEval(const std::string& path, const std::string& expression);
  bool ResolvePath(std::string& path);
  bool Exists(const std::string& path = "");
  int ValueType(const std::string& path = "");
  std::string GetText(const std::string& path = "", bool asJson = false);
  std::string GetJson(const std::string& path = "");
  double GetNumber(const std::string& path = "");
  int MemberNames(std::vector<std::string>& names, const std::string& path = "");
  int ArrayLength(const std::string& path = "");
  JsonObject GetChild(const std::string& path = "");
  JsonObject GetElementChild(int index, const std::string& path = "");
  std::string GetElementText(int index, const std::string& path = "", bool asJson = false);
  bool ArrayPush(const std::string& value = "", const std::string& path = "", bool isJson = false);
  bool SetElement(int index, const std::string& path = "", const std::string& value = "", bool isJson = false);
  bool RemoveElement(int index, const std::string& path = "");
  bool Delete(const std::string& path = "");
  bool SetNumber(const std::string& path, double number);
  AutomationObject Engine() const;

 private:
  // Evaluates one statement in the engine; the empty value on a script error.
  Variant Eval(const std::string& statement) const;
  // The engine expression for a caller's path (see ResolvePath).
  std::string Resolved(const std::string& path);
  // A new object holding a deep copy (through JSON text) of `expression`.
  JsonObject CopyOf(const std::string& expression);

  std::string name_ = "da";
  AutomationObject engine_;
};

}  // namespace liverec
