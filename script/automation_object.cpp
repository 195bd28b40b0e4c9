// The automation object as callers use it: code page 936 texts in and out, and
// the empty value of the requested kind for every failure.

#include "script/automation_object.h"

namespace liverec {

// The 936 text is widened to UTF-16 by TextVariant, so the server receives the same characters.
AutomationArg::AutomationArg(const std::string& text) : value_(TextVariant(text)) {}
// A null pointer is passed on as an empty text.
AutomationArg::AutomationArg(const char* text) : value_(TextVariant(text ? text : "")) {}
AutomationArg::AutomationArg(int value) : value_(value) {}
AutomationArg::AutomationArg(long long value) : value_(value) {}
AutomationArg::AutomationArg(double value) : value_(value) {}
AutomationArg::AutomationArg(bool value) : value_(value) {}
AutomationArg::AutomationArg(const ByteData& bytes) : value_(bytes) {}
AutomationArg::AutomationArg(Variant value) : value_(std::move(value)) {}

// The variant's string form comes back as UTF-16 and is narrowed to code page 936, so numbers and
// bools also come out as texts.
std::string VariantText(const Variant& value) { return Utf16ToAnsi(value.ToString()); }

Variant TextVariant(std::string_view text) { return Variant(AnsiToUtf16(text)); }

namespace {

// Unwraps the arguments into plain variants, in the same order, for the member helpers.
std::vector<Variant> Values(const AutomationArgs& args) {
  std::vector<Variant> values;
  values.reserve(args.size());
  for (const AutomationArg& arg : args) values.push_back(arg.value());
  return values;
}

}  // namespace

// The earlier object is replaced even when creation fails, which leaves this object empty.
bool AutomationObject::Create(std::string_view progId) {
  object_ = CreateServer(progId);
  return object_ != nullptr;
}

// The result starts as a default Variant. ReadMember's own success is not checked, so a failed
// read returns whatever it left there, and the ReadText, ReadNumber, ReadBool and ReadObject
// wrappers convert that.
Variant AutomationObject::ReadVariant(std::string_view name, const AutomationArgs& args) const {
  Variant value;
  ReadMember(object_, AnsiToUtf16(name), Values(args), &value);
  return value;
}

std::string AutomationObject::ReadText(std::string_view name, const AutomationArgs& args) const {
  return VariantText(ReadVariant(name, args));
}

double AutomationObject::ReadNumber(std::string_view name, const AutomationArgs& args) const {
  return ReadVariant(name, args).ToNumber();
}

bool AutomationObject::ReadBool(std::string_view name, const AutomationArgs& args) const {
  return ReadVariant(name, args).ToBool();
}

// The member's object is wrapped without any check, so reads chained on it use the same
// empty-value rules.
AutomationObject AutomationObject::ReadObject(std::string_view name,
                                              const AutomationArgs& args) const {
  return AutomationObject(ReadVariant(name, args).ToObject());
}

// All arguments go to WriteMember in one list, and its success is returned as it is.
bool AutomationObject::Write(std::string_view name, const AutomationArgs& args) const {
  return WriteMember(object_, AnsiToUtf16(name), Values(args));
}

// Like ReadVariant, but invokes the member as a method.
Variant AutomationObject::CallVariant(std::string_view name, const AutomationArgs& args) const {
  Variant value;
  CallMember(object_, AnsiToUtf16(name), Values(args), &value);
  return value;
}

// A null result pointer means the method's return value is not collected; only whether the call
// succeeded is reported.
bool AutomationObject::Call(std::string_view name, const AutomationArgs& args) const {
  return CallMember(object_, AnsiToUtf16(name), Values(args), nullptr);
}

std::string AutomationObject::CallText(std::string_view name, const AutomationArgs& args) const {
  return VariantText(CallVariant(name, args));
}

double AutomationObject::CallNumber(std::string_view name, const AutomationArgs& args) const {
  return CallVariant(name, args).ToNumber();
}

bool AutomationObject::CallBool(std::string_view name, const AutomationArgs& args) const {
  return CallVariant(name, args).ToBool();
}

AutomationObject AutomationObject::CallObject(std::string_view name,
                                              const AutomationArgs& args) const {
  return AutomationObject(CallVariant(name, args).ToObject());
}

}  // namespace liverec
