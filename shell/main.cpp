#include "shell/program.h"

int main(int argc, char* argv[]) { return liverec::RunProgram(argc, argv); }
