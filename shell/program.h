#pragma once
// The program's entry sequence, kept out of main() so that tests can run it.

namespace liverec {

// The whole program. Reads the command line and the config file before anything
// needs a display: --help and --version print and return 0, a usage error prints
// its reason and a hint and returns 1. `resolve` and `record` run without a
// window (shell/headless.h). Otherwise it starts the application (the run-time
// environment) with Qt's options from the command line, runs InitializeGlobals,
// arranges for ReleaseGlobals to run once when the program ends, creates and
// shows MainWindow and runs the message loop until the window is closed, then
// returns 0. The caller becomes the UI thread; call once per process.
int RunProgram(int argc, char* argv[]);

}  // namespace liverec
