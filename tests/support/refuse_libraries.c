/* Preloaded into liverec by the tests: makes the libraries whose file names hold
   one of REFUSED (C strings given when building) impossible to open at run time,
   as on a machine without them, while everything else loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

static const char* const refused[] = {REFUSED};

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  for (size_t i = 0; file != NULL && i < sizeof refused / sizeof refused[0]; ++i) {
    if (strstr(file, refused[i]) != NULL) return NULL;
  }
  if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return real_dlopen(file, mode);
}
