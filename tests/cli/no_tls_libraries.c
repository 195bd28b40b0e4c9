/* Preloaded into liverec by the tests: makes the TLS libraries impossible to open
   at run time, as on a machine without them, while everything else loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (file != NULL && (strstr(file, "libssl") != NULL || strstr(file, "libcrypto") != NULL)) return NULL;
  if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return real_dlopen(file, mode);
}
