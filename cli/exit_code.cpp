/*
 * Maps a failed first start, a task's end and a resolution to the record command's exit codes,
 * each with one switch over its enum.
 */
#include "cli/exit_code.h"

namespace liverec {

ExitCode FailureExitCode(TaskFailure failure) {
  // A full pool counts as a stream that never started.
  switch (failure) {
    case TaskFailure::kTlsLibrariesMissing:
      return ExitCode::kTlsLibrariesMissing;
    case TaskFailure::kPoolFull:
    case TaskFailure::kStreamNotStarted:
      return ExitCode::kStreamNotStarted;
    case TaskFailure::kFolderNotWritable:
      return ExitCode::kFolderNotWritable;
  }
  // Reached when the value matches none of the cases above; it gives the same code as
  // kStreamNotStarted.
  return ExitCode::kStreamNotStarted;
}

std::optional<ExitCode> EndExitCode(TaskEnd end, bool recorded) {
  switch (end) {
    case TaskEnd::kLiveEnded:
    case TaskEnd::kStreamEnded:
    case TaskEnd::kStopped:
    case TaskEnd::kLeaseLost:
      // These ends are no failure of the run, so they give no code.
      return std::nullopt;
    case TaskEnd::kConnectionLost:
    case TaskEnd::kStalled:
    case TaskEnd::kBadFraming:
    case TaskEnd::kWriteFailed:
      return ExitCode::kRecordingFailed;
    case TaskEnd::kGaveUp:
      // Once something was recorded, giving up is a recording that died (6); before that, it is a
      // stream that never started (4).
      return recorded ? ExitCode::kRecordingFailed : ExitCode::kStreamNotStarted;
    case TaskEnd::kStreamNotStarted:
      return ExitCode::kStreamNotStarted;
    case TaskEnd::kTlsLibrariesMissing:
      return ExitCode::kTlsLibrariesMissing;
  }
  return std::nullopt;
}

ExitCode ResolutionExitCode(Resolution resolution) {
  switch (resolution) {
    case Resolution::kLive:
      return ExitCode::kOk;
    case Resolution::kEnded:
      return ExitCode::kLiveEnded;
    case Resolution::kNoStreamUrl:
      return ExitCode::kNoStreamUrl;
    case Resolution::kCancelled:
      return ExitCode::kInterrupted;
  }
  return ExitCode::kOk;
}

}  // namespace liverec
