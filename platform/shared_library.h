#pragma once
// A shared library opened at run time by its soname, and its entry points looked
// up by name into typed function pointers. Libraries that only some paths of the
// program need (libcurl for the web requests, say) are opened so, at their first
// use: linked, the dynamic loader would map them and their trees of libraries at
// every start.
//
// The library is opened with RTLD_NOW | RTLD_LOCAL, so that its symbols (and its
// dependencies') stay out of the global scope, and never closed: the pointers it
// gives stay in use until the process ends.
//
// Threads: an object is used by one thread, typically inside the constructor of a
// function-local static that holds the pointers; the pointers may then be called
// from any thread.

#include <string>

namespace liverec {

class SharedLibrary {
 public:
  // Opens `soname` through the system's library search path (a name holding a
  // slash is opened as that path). `soname` must outlive the object.
  explicit SharedLibrary(const char* soname);

  bool Opened() const { return module_ != nullptr; }

  // Sets `slot` to the entry point `name` (nullptr when the library was not opened
  // or lacks it) and returns whether it was found. `Function` is the pointer type
  // of the header's declaration, e.g. decltype(&::curl_easy_init).
  template <typename Function>
  bool Bind(const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(Symbol(name));
    return slot != nullptr;
  }

  // The first problem met: the loader's reason ("libcurl.so.4: cannot open shared
  // object file: ...") or the first entry point that was missing; "" while none.
  const std::string& Problem() const { return problem_; }

 private:
  void* Symbol(const char* name);

  const char* soname_;
  void* module_ = nullptr;
  std::string problem_;
};

}  // namespace liverec
