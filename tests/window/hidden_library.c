/* Preloaded into liverec by the tests: makes the library whose file name holds
   $LIVEREC_TEST_HIDDEN_LIBRARY ("libmpv", "libcurl") impossible to open at run
   time, as on a machine without it, while everything else loads as usual. The
   loader itself fails, on a path that does not exist, so dlerror() gives the reason
   a user would read ("...libcurl.so.4: cannot open shared object file: ..."). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  const char* hidden = getenv("LIVEREC_TEST_HIDDEN_LIBRARY");
  if (file != NULL && hidden != NULL && *hidden != '\0' && strstr(file, hidden) != NULL) {
    char missing[4096];
    snprintf(missing, sizeof missing, "/nonexistent/%s", file);
    return real_dlopen(missing, mode);
  }
  return real_dlopen(file, mode);
}
