// "MSScriptControl.ScriptControl" and "ScriptControl" on Duktape.
//
// Members: Language (read/write; "JavaScript" or "JScript", any letter case;
// writing it starts a fresh engine), AddCode(code), ExecuteStatement(code),
// Eval(expression) -> value, Run(name, args...) -> value. Until Language is
// set there is no engine and every call fails. A script error (a syntax error,
// an exception, running out of engine memory) makes the call fail.
//
// Values: undefined reads as Empty, null as Null, a boolean as Bool, an integral
// number that fits 32 bits as Int, any other number as Double, a string as
// String. An object (an array, a function) comes back as its string value,
// e.g. "[object Object]" or the elements joined by commas. Arguments of Run may
// be Empty, Null, Bool, numbers and texts; a byte array or an object argument
// makes the call fail.
//
// Texts cross as UTF-16 code units: each unit, an unpaired surrogate too,
// becomes one engine character and back.
//
// Bounds: each engine owns a heap capped at kHeapLimitBytes; an allocation
// beyond it raises a script error, so a huge text gives a failed call instead
// of exhausting the process. Every entry into the engine is a protected call,
// so no script error can escape as a fatal one. The engine's own recursion
// limits (JSON nesting, compiler, regular expressions) turn a 100,000-level
// nesting into a script error. Duktape as the system ships it has no
// execution-time hook, so a script that loops without allocating would run on:
// only the program's own statements run as script, never text from the network.
//
// Threads: an instance (and its engine) belongs to one thread.

#include <duktape.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "automation/automation_servers.h"

namespace liverec {
namespace {

constexpr std::size_t kHeapLimitBytes = 256u * 1024 * 1024;

// ---- The engine's heap: malloc with a byte budget -------------------------

// Every block carries its size in a header, since Duktape's realloc and free
// do not say how large the old block was.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
};

struct HeapBudget {
  std::size_t used = 0;  // engine's thread only
};

void* HeapAlloc(void* udata, duk_size_t size) {
  auto* budget = static_cast<HeapBudget*>(udata);
  if (size == 0 || size > kHeapLimitBytes - budget->used) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  header->size = size;
  budget->used += size;
  return header + 1;
}

void HeapFree(void* udata, void* block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  static_cast<HeapBudget*>(udata)->used -= header->size;
  std::free(header);
}

void* HeapRealloc(void* udata, void* block, duk_size_t size) {
  if (!block) return HeapAlloc(udata, size);
  if (size == 0) {
    HeapFree(udata, block);
    return nullptr;
  }
  auto* budget = static_cast<HeapBudget*>(udata);
  auto* header = static_cast<BlockHeader*>(block) - 1;
  const std::size_t old = header->size;
  if (size > old && size - old > kHeapLimitBytes - budget->used) return nullptr;
  auto* grown = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
  if (!grown) return nullptr;
  grown->size = size;
  budget->used = budget->used - old + size;
  return grown + 1;
}

// Reached only through an engine fault outside any protected call, which the
// entry points below rule out. There is nothing sane to continue with.
void HeapFatal(void*, const char* message) {
  std::fprintf(stderr, "liverec: script engine fault: %s\n", message ? message : "");
  std::abort();
}

// ---- UTF-16 <-> the engine's internal UTF-8 (CESU-8) ----------------------

std::string ToEngineText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    const unsigned c = unit;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string FromEngineText(const char* data, std::size_t size) {
  std::u16string out;
  out.reserve(size);
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size) {
    const unsigned lead = in[i];
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    bool valid = lead < 0x80 || (lead >= 0xC0 && lead < 0xF8 && i + length <= size);
    unsigned c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (in[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (in[i + k] & 0x3F);
    }
    if (!valid || c > 0x10FFFF) {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

// ---- Protected entry points -----------------------------------------------
//
// Each runs inside duk_safe_call: an error thrown anywhere in it (also by
// running out of heap while pushing a large text) unwinds to the safe call.
// Duktape unwinds with longjmp, so these functions hold only plain data.

// One argument of Run, already converted for the engine.
struct EngineArg {
  Variant::Kind kind;
  bool flag;
  double number;
  const char* text;
  std::size_t textSize;
};

struct EngineRequest {
  const char* code;  // source for Eval; function name for Run
  std::size_t codeSize;
  const EngineArg* args;
  std::size_t argCount;
};

// Leaves the value on the top of the stack as a primitive the caller can read
// without allocating: objects and other engine types become their string value.
void MakeReadable(duk_context* ctx) {
  const duk_int_t type = duk_get_type(ctx, -1);
  if (type != DUK_TYPE_UNDEFINED && type != DUK_TYPE_NULL && type != DUK_TYPE_BOOLEAN &&
      type != DUK_TYPE_NUMBER && type != DUK_TYPE_STRING) {
    duk_to_string(ctx, -1);
  }
}

duk_ret_t EvalEntry(duk_context* ctx, void* udata) {
  const auto* request = static_cast<const EngineRequest*>(udata);
  duk_eval_lstring(ctx, request->code, request->codeSize);
  MakeReadable(ctx);
  return 1;
}

duk_ret_t RunEntry(duk_context* ctx, void* udata) {
  const auto* request = static_cast<const EngineRequest*>(udata);
  duk_get_global_lstring(ctx, request->code, request->codeSize);
  if (!duk_is_callable(ctx, -1)) return duk_type_error(ctx, "not a function");
  for (std::size_t i = 0; i < request->argCount; ++i) {
    const EngineArg& arg = request->args[i];
    switch (arg.kind) {
      case Variant::Kind::Empty:
        duk_push_undefined(ctx);
        break;
      case Variant::Kind::Null:
        duk_push_null(ctx);
        break;
      case Variant::Kind::Bool:
        duk_push_boolean(ctx, arg.flag);
        break;
      case Variant::Kind::Int:
      case Variant::Kind::Double:
        duk_push_number(ctx, arg.number);
        break;
      case Variant::Kind::String:
        duk_push_lstring(ctx, arg.text, arg.textSize);
        break;
      case Variant::Kind::Bytes:
      case Variant::Kind::Object:
        return duk_type_error(ctx, "unsupported argument");
    }
  }
  duk_call(ctx, static_cast<duk_idx_t>(request->argCount));
  MakeReadable(ctx);
  return 1;
}

// ---- The server -------------------------------------------------------------

struct HeapDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

class Engine {
 public:
  Engine() : budget_(std::make_unique<HeapBudget>()) {
    context_.reset(duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, budget_.get(), HeapFatal));
  }
  bool ok() const { return context_ != nullptr; }

  bool Eval(std::u16string_view code, Variant* result) {
    const std::string source = ToEngineText(code);
    EngineRequest request{source.data(), source.size(), nullptr, 0};
    return Finish(duk_safe_call(context_.get(), EvalEntry, &request, 0, 1), result);
  }

  bool Run(std::u16string_view name, const std::vector<Variant>& args, Variant* result) {
    const std::string function = ToEngineText(name);
    std::vector<std::string> texts(args.size());
    std::vector<EngineArg> engineArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Variant& arg = args[i];
      if (arg.kind() == Variant::Kind::String) texts[i] = ToEngineText(arg.ToString());
      engineArgs.push_back(EngineArg{arg.kind(), arg.ToBool(), arg.ToNumber(), texts[i].data(),
                                     texts[i].size()});
    }
    EngineRequest request{function.data(), function.size(), engineArgs.data(), engineArgs.size()};
    return Finish(duk_safe_call(context_.get(), RunEntry, &request, 0, 1), result);
  }

 private:
  // Converts the value the entry left on the stack and empties the stack.
  bool Finish(duk_int_t status, Variant* result) {
    duk_context* ctx = context_.get();
    bool ok = status == DUK_EXEC_SUCCESS;
    if (ok && result) {
      switch (duk_get_type(ctx, -1)) {
        case DUK_TYPE_NULL:
          *result = Variant::MakeNull();
          break;
        case DUK_TYPE_BOOLEAN:
          *result = Variant(static_cast<bool>(duk_get_boolean(ctx, -1)));
          break;
        case DUK_TYPE_NUMBER: {
          const double number = duk_get_number(ctx, -1);
          if (std::trunc(number) == number && std::fabs(number) <= 2147483647.0 &&
              !(number == 0 && std::signbit(number))) {
            *result = Variant(static_cast<int>(number));
          } else {
            *result = Variant(number);
          }
          break;
        }
        case DUK_TYPE_STRING: {
          duk_size_t size = 0;
          const char* text = duk_get_lstring(ctx, -1, &size);
          *result = Variant(FromEngineText(text, size));
          break;
        }
        default:
          *result = Variant();
          break;
      }
    }
    duk_set_top(ctx, 0);
    return ok;
  }

  // The budget outlives the heap that charges it.
  std::unique_ptr<HeapBudget> budget_;
  std::unique_ptr<duk_context, HeapDeleter> context_;
};

class ScriptControlServer : public Dispatch {
 public:
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (MemberIs(member, "Language")) {
      if (kind == InvokeKind::PropertyGet && args.empty()) return Answer(result, language_);
      if (kind == InvokeKind::PropertyPut && args.size() == 1) return PutLanguage(args[0].ToString());
      return false;
    }
    if (kind != InvokeKind::Method || !engine_ || args.empty()) return false;
    if (MemberIs(member, "Eval") && args.size() == 1) {
      return engine_->Eval(args[0].ToString(), result);
    }
    if ((MemberIs(member, "AddCode") || MemberIs(member, "ExecuteStatement")) && args.size() == 1) {
      return engine_->Eval(args[0].ToString(), nullptr) && Answer(result, Variant());
    }
    if (MemberIs(member, "Run")) {
      return engine_->Run(args[0].ToString(), {args.begin() + 1, args.end()}, result);
    }
    return false;
  }

 private:
  bool PutLanguage(const std::u16string& language) {
    if (!MemberIs(language, "JavaScript") && !MemberIs(language, "JScript")) return false;
    auto engine = std::make_unique<Engine>();
    if (!engine->ok()) return false;
    engine_ = std::move(engine);
    language_ = language;
    return true;
  }

  std::u16string language_;
  std::unique_ptr<Engine> engine_;  // none until Language is set
};

}  // namespace

DispatchPtr CreateScriptControlServer() { return std::make_shared<ScriptControlServer>(); }

}  // namespace liverec
