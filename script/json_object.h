#pragma once
// JsonObject: one JSON document kept as the variable "da" of its own JavaScript
// engine ("MSScriptControl.ScriptControl"), read and changed by path. Texts are
// code page 936. Copies share the engine and so the document.
//
// Threads: created, used and released on one thread.

#include <string>
#include <vector>

#include "script/automation_object.h"

namespace liverec {

class JsonObject {
 public:
  JsonObject();                 // name "da", Init()
  ~JsonObject();
  JsonObject(const JsonObject&) = default;
  JsonObject& operator=(const JsonObject&) = default;

  void Init();
  bool Parse(const std::string& text);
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
  std::string name_ = "da";
  AutomationObject engine_;
};

}  // namespace liverec
