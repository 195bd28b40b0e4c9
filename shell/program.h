#pragma once
// The program's entry sequence, kept out of main() so that tests can run it.

namespace liverec {

// Starts the application (the run-time environment), runs InitializeGlobals,
// arranges for ReleaseGlobals to run once when the program ends, creates and shows
// MainWindow and runs the message loop until the window is closed. Returns the
// program's exit code: 0 when the window has been closed. UI thread (the caller
// becomes it); call once per process.
int RunProgram(int argc, char* argv[]);

}  // namespace liverec
