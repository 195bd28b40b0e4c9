#pragma once
// The window as a whole: the application, the globals, the main window with its
// submit flow and row actions, and the message loop.

#include "cli/command_line.h"

namespace liverec {

// Applies the command line's options (ApplyOptions), then starts the application
// with Qt's options from the command line, runs InitializeWindowGlobals, arranges
// for ReleaseWindowGlobals to run once when the window has closed, creates and
// shows MainWindow and runs the message loop until the window is closed. Returns
// 0, or 1 when an option cannot be applied. `argc`/`argv` are the program's. The
// caller becomes the UI thread; call once per process. This is RunProgram's
// window launcher (cli/program.h) inside the window's module and in tests.
int RunWindowInProcess(const CommandLine& commandLine, int argc, char* argv[]);

}  // namespace liverec
