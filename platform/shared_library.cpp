/*
 * Opens the library once in the constructor and keeps the loader's reason on failure; Symbol looks
 * entry points up and records only the first missing one, so Problem() reports the earliest
 * failure.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace liverec {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  module_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    const char* reason = ::dlerror();
    problem_ = reason != nullptr ? reason : std::string(soname) + ": cannot be opened";
  }
}

void* SharedLibrary::Symbol(const char* name) {
  if (module_ == nullptr) return nullptr;
  void* address = ::dlsym(module_, name);
  if (address == nullptr && problem_.empty()) problem_ = std::string(soname_) + " lacks " + name;
  return address;
}

}  // namespace liverec
