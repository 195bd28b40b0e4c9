/*
 * Passes the process's arguments and LaunchWindowModule to RunProgram and exits with its result.
 */
#include "shell/program.h"
#include "shell/window_module.h"

int main(int argc, char* argv[]) { return liverec::RunProgram(argc, argv, liverec::LaunchWindowModule); }
