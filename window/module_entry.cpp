// The one entry point of the window's module (liverec-window.so), which the
// program opens only when it shows its window (cli/window_module.h). The
// module holds its own copy of the program and runs it from the start, with the
// window as its launcher; everything but this function is local to the module.

#include "cli/program.h"
#include "window/window_program.h"

extern "C" __attribute__((visibility("default"))) int liverec_run_window(int argc, char* argv[]) {
  return liverec::RunProgram(argc, argv, liverec::RunWindowInProcess);
}
