#include "shell/headless.h"
#include "shell/program.h"

int main(int argc, char* argv[]) {
  // `liverec resolve ...` and `liverec record ...` run without a window.
  if (const auto exitCode = liverec::RunHeadlessCommand(argc, argv)) return *exitCode;
  return liverec::RunProgram(argc, argv);
}
