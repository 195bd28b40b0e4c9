/* Preloaded into liverec by the tests: makes libmpv impossible to open at run
   time, as on a machine without it, while everything else loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (file != NULL && strstr(file, "libmpv") != NULL) return NULL;
  if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return real_dlopen(file, mode);
}
