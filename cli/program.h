#pragma once
// The program's entry sequence, kept out of main() so that tests can run it.

#include "cli/command_line.h"

namespace liverec {

// Shows the window for `commandLine` (read from the program's `argc`/`argv`) and
// returns the program's exit code when it has closed.
using WindowLauncher = int (*)(const CommandLine& commandLine, int argc, char* argv[]);

// The whole program. Reads the command line and the config file before anything
// needs a display: --help and --version print and return 0, a usage error prints
// its reason and a hint and returns 1. `resolve` and `record` run without a
// window (cli/headless.h). Otherwise, when a display is named, it hands over to
// `launchWindow`: the program opens the window's module for it
// (cli/window_module.h), the module and tests run the window in the process
// (window/window_program.h). The caller becomes the UI thread; call once per
// process.
int RunProgram(int argc, char* argv[], WindowLauncher launchWindow);

}  // namespace liverec
