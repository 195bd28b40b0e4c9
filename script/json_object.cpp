// JsonObject: every operation is one JavaScript statement evaluated in the
// object's own engine, where the document is the variable name_ ("da").
//
// Backslash convention: SetValue stores each backslash of a plain text as
// U+2400 (str_Code); every text that leaves the engine turns U+2400 back into a
// backslash (kRestoreBackslashes). So backslashes stored by SetValue come out
// verbatim, also inside JSON text.

#include "script/json_object.h"

#include "platform/text.h"
#include "script/json_library.h"

namespace liverec {
namespace {

// Appended to an expression whose text leaves the engine. The statement holds
// `.replace(str_reg, '\\')`: a JavaScript string of one backslash.
constexpr std::string_view kRestoreBackslashes = ".replace(str_reg, '\\\\')";

std::string Stringified(const std::string& expression) {
  return "JSON.stringify(" + expression + ")" + std::string(kRestoreBackslashes);
}

// A value as a JavaScript operand: JSON text as it is, plain text between
// apostrophes with its content unchanged.
std::string Operand(const std::string& value, bool isJson) {
  return isJson ? value : "'" + value + "'";
}

}  // namespace

JsonObject::JsonObject() { Init(); }

JsonObject::~JsonObject() = default;

void JsonObject::Init() {
  if (!engine_.Create("MSScriptControl.ScriptControl")) return;
  engine_.Write("Language", {"JavaScript"});
  engine_.Call("AddCode", {std::string(JsonLibraryScript())});
  Eval("var " + name_ +
       " = {}, str_Code = String.fromCharCode(9216), str_reg = new RegExp(str_Code, 'g')");
}

Variant JsonObject::Eval(const std::string& statement) const {
  return engine_.CallVariant("Eval", {statement});
}

std::string JsonObject::Resolved(const std::string& path) {
  std::string expression = path;
  ResolvePath(expression);
  return expression;
}

JsonObject JsonObject::Parsed(const std::string& text, bool* parsed) {
  JsonObject json;  // its engine has just been started
  const bool ok = json.ParseInSameEngine(text);
  if (parsed != nullptr) *parsed = ok;
  return json;
}

bool JsonObject::Parse(const std::string& text) {
  // A new engine, so that nothing of an earlier document (or of a copy of this
  // object sharing the engine) remains.
  if (!engine_.IsEmpty()) {
    engine_.Clear();
    Init();
  }
  return ParseInSameEngine(text);
}

bool JsonObject::ParseInSameEngine(const std::string& text) {
  if (engine_.IsEmpty()) return false;
  Eval("var " + name_ + " = null");
  // The text goes to the engine's JSON parser as a string argument: it is read
  // as data and never run as script. Text that is no JSON leaves the document
  // null.
  engine_.Call("Run", {"set__json", name_, text});
  return Eval(name_ + " != null").ToBool();
}

bool JsonObject::Clear() { return Eval(name_ + " = {}").ToBool(); }

std::string JsonObject::ToText() { return VariantText(Eval(Stringified(name_))); }

bool JsonObject::SetValue(const std::string& path, const std::string& value, bool isJson) {
  std::string p = path;
  const bool exists = ResolvePath(p);
  if (isJson) {
    if (exists) {
      const std::string merged = value.empty() ? "{}" : value;
      return Eval(p + " = get__extend(" + p + ", " + merged + ")").ToBool();
    }
    return Eval(p + " = eval(" + value + ")").ToBool();
  }
  // Escaped for a JavaScript string between apostrophes. The replacements are
  // double-byte aware: a backslash byte inside a 936 character stays as it is.
  // The text is first read as the engine will read it, so that a stray lead
  // byte (which stands for U+FFFD there anyway) cannot pair with an inserted
  // backslash and swallow it, leaving the quote after it unescaped.
  std::string escaped = ReplaceAll(Utf16ToAnsi(AnsiToUtf16(value)), "\\", "\\\\");
  escaped = ReplaceAll(escaped, "'", "\\'");
  escaped = ReplaceAll(escaped, "\"", "\\\"");
  escaped = ReplaceAll(escaped, "\r", "\\r");
  escaped = ReplaceAll(escaped, "\n", "\\n");
  return Eval(p + " = '" + escaped + "'.replace(/\\\\/g, str_Code)").ToBool();
}

bool JsonObject::SetEval(const std::string& path, const std::string& expression) {
  return Eval(Resolved(path) + " = eval(" + expression + ")").ToBool();
}

bool JsonObject::ResolvePath(std::string& path) {
  if (path.compare(0, name_.size(), name_) == 0 && Eval(path + " != null").ToBool()) return true;
  if (path.empty()) {
    path = name_;
  } else if (path[0] == '[') {
    path = name_ + path;
  } else {
    path = name_ + "." + path;
  }
  return Eval(path + " != null").ToBool();
}

bool JsonObject::Exists(const std::string& path) {
  std::string p = path;
  return ResolvePath(p);
}

int JsonObject::ValueType(const std::string& path) {
  const std::string p = Resolved(path);
  if (Eval(p + " == null").ToBool()) return 0;
  const std::string type = VariantText(Eval("Object.prototype.toString.call(" + p + ")"));
  if (type == "[object String]") return 6;
  if (type == "[object Array]") return 5;
  if (type == "[object Object]") return 4;
  if (type == "[object Number]") return 2;
  if (type == "[object Boolean]") return 1;
  return -1;
}

std::string JsonObject::GetText(const std::string& path, bool asJson) {
  const std::string p = Resolved(path);
  if (asJson) return VariantText(Eval(Stringified(p)));
  return VariantText(Eval(p + ".toString()" + std::string(kRestoreBackslashes)));
}

std::string JsonObject::GetJson(const std::string& path) { return GetText(path, true); }

double JsonObject::GetNumber(const std::string& path) { return Eval(Resolved(path)).ToNumber(); }

int JsonObject::MemberNames(std::vector<std::string>& names, const std::string& path) {
  names = SplitText(VariantText(Eval("get__name_All(" + Resolved(path) + ")")), "\r\n");
  return static_cast<int>(names.size());
}

int JsonObject::ArrayLength(const std::string& path) {
  return static_cast<int>(Eval("get__count(" + Resolved(path) + ")").ToNumber());
}

JsonObject JsonObject::GetChild(const std::string& path) { return CopyOf(Resolved(path)); }

JsonObject JsonObject::GetElementChild(int index, const std::string& path) {
  return CopyOf(Resolved(path) + "[" + std::to_string(index) + "]");
}

JsonObject JsonObject::CopyOf(const std::string& expression) {
  JsonObject child;
  child.Parse(VariantText(Eval(Stringified(expression))));
  return child;
}

std::string JsonObject::GetElementText(int index, const std::string& path, bool asJson) {
  const std::string element = Resolved(path) + "[" + std::to_string(index) + "]";
  if (asJson) return VariantText(Eval(Stringified(element)));
  return VariantText(Eval(element + std::string(kRestoreBackslashes)));
}

bool JsonObject::ArrayPush(const std::string& value, const std::string& path, bool isJson) {
  const std::string p = Resolved(path);
  return Eval("if (Object.prototype.toString.call(" + p + ") != '[object Array]') { " + p +
              " = new Array() } " + p + ".push(" + Operand(value, isJson) + ")")
      .ToBool();
}

bool JsonObject::SetElement(int index, const std::string& path, const std::string& value,
                            bool isJson) {
  return Eval(Resolved(path) + "[" + std::to_string(index) + "] = " + Operand(value, isJson))
      .ToBool();
}

bool JsonObject::RemoveElement(int index, const std::string& path) {
  return Eval(Resolved(path) + ".splice(" + std::to_string(index) + ", 1)").ToBool();
}

bool JsonObject::Delete(const std::string& path) { return Eval("delete " + Resolved(path)).ToBool(); }

bool JsonObject::SetNumber(const std::string& path, double number) {
  // The shortest text that reads back as the same number ("NaN" and
  // "Infinity" included).
  return Eval(Resolved(path) + " = " + VariantText(Variant(number))).ToBool();
}

AutomationObject JsonObject::Engine() const { return engine_; }

}  // namespace liverec
