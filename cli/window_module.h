#pragma once
// The window lives in a module of its own, liverec-window.so, which the program
// opens only to show the window: `liverec record` and `resolve` never load Qt's
// widgets, the player or anything else the window alone needs.

#include "cli/command_line.h"

namespace liverec {

// RunProgram's window launcher for the executable: opens the module (beside the
// executable in a build folder, else in the installed library folder) and runs
// its copy of the program with the same arguments. When the module cannot be
// opened, says why on standard error and returns 1.
int LaunchWindowModule(const CommandLine& commandLine, int argc, char* argv[]);

}  // namespace liverec
