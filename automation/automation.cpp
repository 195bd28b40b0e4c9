// The late-bound member operations with their fallbacks, and the ProgID registry.

#include <map>
#include <mutex>

#include "automation/automation_servers.h"
#include "platform/text.h"

namespace liverec {

// Compares length first, then each unit with only ASCII A–Z folded to lower case on both sides, so
// u"getfile" matches "GetFile" but non-ASCII letters must match exactly.
bool MemberIs(std::u16string_view member, std::string_view name) {
  if (member.size() != name.size()) return false;
  for (std::size_t i = 0; i < member.size(); ++i) {
    char16_t a = member[i];
    // Widening through unsigned char makes a byte such as 0xE9 compare as the unit 0x00E9 rather
    // than a sign-extended value.
    char16_t b = static_cast<unsigned char>(name[i]);
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

bool Answer(Variant* result, Variant value) {
  if (result) *result = std::move(value);
  return true;
}

namespace {

// Tries each way of reaching the member in turn; the first that succeeds wins.
// A failed attempt leaves no partial result behind.
bool InvokeInTurn(const DispatchPtr& object, std::u16string_view name,
                  std::initializer_list<InvokeKind> kinds, const std::vector<Variant>& args,
                  Variant* result) {
  // Clearing first means a caller's Variant reads Empty after any failure, even if it held a value
  // before.
  if (result) *result = Variant();
  if (!object) return false;
  for (InvokeKind kind : kinds) {
    // Each attempt gets a fresh value, so whatever a failed Invoke wrote never reaches the caller.
    Variant value;
    if (object->Invoke(name, kind, args, &value)) return Answer(result, std::move(value));
  }
  return false;
}

// The registry: ProgIDs in ASCII lower case. Guarded by its mutex.
struct Registry {
  std::mutex mutex;
  std::map<std::string, ServerFactory> factories;
};

Registry& TheRegistry() {
  // A function-local static is built on first use, and its initialization is thread-safe.
  static Registry registry;
  return registry;
}

}  // namespace

bool ReadMember(const DispatchPtr& object, std::u16string_view name,
                const std::vector<Variant>& args, Variant* result) {
  return InvokeInTurn(object, name, {InvokeKind::PropertyGet, InvokeKind::Method}, args, result);
}

bool WriteMember(const DispatchPtr& object, std::u16string_view name,
                 const std::vector<Variant>& args) {
  // A write with no arguments has no value to store, so it fails before any Invoke.
  if (args.empty()) return false;
  return InvokeInTurn(object, name,
                      {InvokeKind::PropertyPut, InvokeKind::PropertyPutRef, InvokeKind::Method},
                      args, nullptr);
}

bool CallMember(const DispatchPtr& object, std::u16string_view name,
                const std::vector<Variant>& args, Variant* result) {
  return InvokeInTurn(object, name, {InvokeKind::Method, InvokeKind::PropertyGet}, args, result);
}

void RegisterServer(std::string_view progId, ServerFactory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Keys are lower-cased, so "ADODB.STREAM" and "Adodb.Stream" share one entry; registering again
  // replaces the factory.
  registry.factories[AsciiLower(progId)] = std::move(factory);
}

DispatchPtr CreateServer(std::string_view progId) {
  // Built-ins are registered on the first call, which replaces any factory registered earlier
  // under the same names.
  RegisterBuiltinServers();
  ServerFactory factory;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.factories.find(AsciiLower(progId));
    if (found == registry.factories.end()) return nullptr;
    // The factory is copied so it can run after the lock is released.
    factory = found->second;
  }
  // The factory runs outside the lock: a server may create other servers.
  return factory ? factory() : nullptr;
}

void RegisterBuiltinServers() {
  static std::once_flag once;
  // call_once runs the registrations once, even when several threads call CreateServer at the same
  // time.
  std::call_once(once, [] {
    RegisterServer("VBScript.RegExp", CreateRegExpServer);
    RegisterServer("MSScriptControl.ScriptControl", CreateScriptControlServer);
    RegisterServer("ScriptControl", CreateScriptControlServer);
    RegisterServer("Adodb.Stream", CreateAdodbStreamServer);
    RegisterServer("scripting.FileSystemObject", CreateFileSystemServer);
  });
}

}  // namespace liverec
