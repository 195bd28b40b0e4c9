#pragma once
// In-process automation layer: variants, objects reached by member name, and a
// registry from ProgID to server. It stands in for COM/OLE Automation.
//
// Threads: an object is created, used and released on one thread (its servers are
// not thread-safe); the registry itself is thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace liverec {

class Dispatch;
using DispatchPtr = std::shared_ptr<Dispatch>;

// A value crossing the automation boundary. Strings are UTF-16, as BSTRs are.
class Variant {
 public:
  enum class Kind { Empty, Null, Bool, Int, Double, String, Bytes, Object };

  Variant() = default;                  // empty
  static Variant MakeNull();
  Variant(bool value);                  // NOLINT: implicit by design, like VARIANT
  Variant(int value);                   // NOLINT
  Variant(long long value);             // NOLINT
  Variant(double value);                // NOLINT
  Variant(std::u16string value);        // NOLINT
  Variant(const char16_t* value);       // NOLINT
  Variant(ByteData value);              // NOLINT: a byte array
  Variant(DispatchPtr value);           // NOLINT: an object (null pointer: Empty)

  Kind kind() const;
  bool IsEmpty() const;

  // Coercions with the automation rules: a bool reads as text "-1" or "0" and
  // as the number -1 or 0; a number reads as its shortest decimal text, without
  // exponent for integral values below 1e15 ("NaN", "Infinity" for the others
  // that have no digits); text reads as a number when it is one (blanks around
  // it allowed), else as 0, and as true when it is "true" (any case) or a
  // non-zero number; empty/null read as "", 0 and false. Bytes and objects have
  // no text, number or truth value: like every failed coercion they yield the
  // empty value of the kind asked for.
  std::u16string ToString() const;
  double ToNumber() const;
  bool ToBool() const;
  DispatchPtr ToObject() const;          // nullptr unless Kind::Object
  ByteData ToBytes() const;              // empty unless Kind::Bytes

 private:
  // The value, immutable and shared between copies (platform/variant.cpp);
  // null for Empty.
  struct Storage;
  std::shared_ptr<const Storage> storage_;
};

// How a member is reached.
enum class InvokeKind { PropertyGet, PropertyPut, PropertyPutRef, Method };

// An automation object. Servers implement Invoke; member names are matched
// without regard to letter case.
class Dispatch {
 public:
  virtual ~Dispatch() = default;
  // Returns false when the object has no such member for `kind`, or the call
  // failed (wrong arguments, script error, ...). `result` may be null.
  virtual bool Invoke(std::u16string_view member, InvokeKind kind,
                      const std::vector<Variant>& args, Variant* result) = 0;
};

// Late-bound operations with the fallbacks that callers rely on:
//  - read:  property get, then a method of that name;
//  - write: property put, then put by reference, then a method (so the player
//           control's SetVariable(name, value) is reached as a write of
//           "setVariable" with two arguments);
//  - call:  method, then property get.
// Failures yield false / an empty Variant. A null object fails.
bool ReadMember(const DispatchPtr& object, std::u16string_view name,
                const std::vector<Variant>& args, Variant* result);
bool WriteMember(const DispatchPtr& object, std::u16string_view name,
                 const std::vector<Variant>& args);   // the value is args.back()
bool CallMember(const DispatchPtr& object, std::u16string_view name,
                const std::vector<Variant>& args, Variant* result);

// ProgID (or class-id text) registry, matched without regard to case.
using ServerFactory = std::function<DispatchPtr()>;
void RegisterServer(std::string_view progId, ServerFactory factory);
// A new instance, or nullptr when the ProgID is unknown or its factory fails.
DispatchPtr CreateServer(std::string_view progId);

// Registers the built-in servers: "VBScript.RegExp", "MSScriptControl.ScriptControl",
// "ScriptControl", "Adodb.Stream", "scripting.FileSystemObject". Idempotent,
// thread-safe; CreateServer calls it itself.
void RegisterBuiltinServers();

}  // namespace liverec
