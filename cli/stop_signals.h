#pragma once
// The stop request of the headless commands: SIGINT and SIGTERM set the web
// requests' cancel flag (http/web_cancel.h), so a resolution in progress ends at
// once, and the flag is the command's stop request from then on.
//
// Threads: InstallStopSignals on the main thread at the command's start;
// StopRequested from any thread.

namespace liverec {

void InstallStopSignals();
bool StopRequested();

}  // namespace liverec
