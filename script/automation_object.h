#pragma once
// The automation object and variant as the program's callers use them: texts are
// code page 936 strings converted to and from the servers' UTF-16, and every
// failure yields the empty value of the kind asked for.
//
// Threads: like the objects they wrap, used on one thread.

#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.h"

namespace liverec {

// An argument list entry: built implicitly from texts (code page 936), numbers,
// bools, byte data or objects.
class AutomationArg {
 public:
  AutomationArg(const std::string& text);   // NOLINT
  AutomationArg(const char* text);          // NOLINT
  AutomationArg(int value);                 // NOLINT
  AutomationArg(long long value);           // NOLINT
  AutomationArg(double value);              // NOLINT
  AutomationArg(bool value);                // NOLINT
  AutomationArg(const ByteData& bytes);     // NOLINT
  AutomationArg(Variant value);             // NOLINT
  const Variant& value() const { return value_; }

 private:
  Variant value_;
};
using AutomationArgs = std::vector<AutomationArg>;

// An owned reference to an automation object; copies share the instance.
class AutomationObject {
 public:
  AutomationObject() = default;
  explicit AutomationObject(DispatchPtr object) : object_(std::move(object)) {}

  // Releases the held object and creates a new instance; false on failure.
  bool Create(std::string_view progId);
  void Clear() { object_.reset(); }
  bool IsEmpty() const { return object_ == nullptr; }
  const DispatchPtr& dispatch() const { return object_; }

  std::string ReadText(std::string_view name, const AutomationArgs& args = {}) const;
  double ReadNumber(std::string_view name, const AutomationArgs& args = {}) const;
  bool ReadBool(std::string_view name, const AutomationArgs& args = {}) const;
  AutomationObject ReadObject(std::string_view name, const AutomationArgs& args = {}) const;
  Variant ReadVariant(std::string_view name, const AutomationArgs& args = {}) const;

  // The value to write is the last argument.
  bool Write(std::string_view name, const AutomationArgs& args) const;

  bool Call(std::string_view name, const AutomationArgs& args = {}) const;
  std::string CallText(std::string_view name, const AutomationArgs& args = {}) const;
  double CallNumber(std::string_view name, const AutomationArgs& args = {}) const;
  bool CallBool(std::string_view name, const AutomationArgs& args = {}) const;
  AutomationObject CallObject(std::string_view name, const AutomationArgs& args = {}) const;
  Variant CallVariant(std::string_view name, const AutomationArgs& args = {}) const;

 private:
  DispatchPtr object_;
};

// Variant helpers with code page 936 texts.
std::string VariantText(const Variant& value);
Variant TextVariant(std::string_view text);

}  // namespace liverec
