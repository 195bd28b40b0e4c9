#pragma once
// The program's exit codes, and what each outcome of a resolution or a recording
// task means for the exit code of `record`. Pure; any thread.

#include <optional>

#include "shell/resolve.h"
#include "shell/task_status.h"

namespace liverec {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kLiveEnded = 2,
  kNoStreamUrl = 3,
  kStreamNotStarted = 4,
  kTlsLibrariesMissing = 5,
  kRecordingFailed = 6,    // a recording died: its connection broke or stalled, a write
                           // failed (a full disk) or its framing broke
  kFolderNotWritable = 7,  // no recording file could be made or written in the folder
  kRemuxFailed = 8,        // the recordings were made, but a remux to MP4 failed
  kStoreFailed = 9,        // the room store cannot be opened, is damaged, or a read or
                           // write of it failed; serve: another program records its rooms
  kNotRepaired = 10,       // fix: a file could not be repaired (not FLV, unreadable, ...)
  kInterrupted = 130,  // Ctrl-C or SIGTERM before a result: 128 + SIGINT, as shells say
};

// A first start that failed.
ExitCode FailureExitCode(TaskFailure failure);

// What a task's end says about the run: a recording that died (6), a live that
// never gave a stream (4, or 6 once something was `recorded`), missing TLS
// libraries (5); nothing for an end that is no failure.
std::optional<ExitCode> EndExitCode(TaskEnd end, bool recorded);

// A resolution: 0 for a live, else why nothing was started.
ExitCode ResolutionExitCode(Resolution resolution);

}  // namespace liverec
