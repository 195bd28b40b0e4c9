#pragma once
// The two commands that run without a window, `liverec resolve` and `liverec
// record`. They run on the calling thread without a QApplication, so messages go
// to standard error (platform/ui.h).

#include "cli/command_line.h"

namespace liverec {

// Runs `liverec resolve` / `liverec record` on the calling thread and returns the
// exit code. The caller has applied the options. Both install handlers for SIGINT
// and SIGTERM first: a signal ends a resolution in progress at once (exit code 130
// when nothing was recorded) and ends record's recordings.
ExitCode RunResolveCommand(const CommandLine& commandLine);
ExitCode RunRecordCommand(const CommandLine& commandLine);

}  // namespace liverec
