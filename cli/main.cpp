/*
 * Runs the program with LaunchWindowModule as its window launcher.
 */
#include "cli/program.h"
#include "cli/window_module.h"

int main(int argc, char* argv[]) { return liverec::RunProgram(argc, argv, liverec::LaunchWindowModule); }
