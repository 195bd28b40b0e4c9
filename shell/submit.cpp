/*
 * Resolves the share link once and records its stream URL in CurrentStreamUrl. It then acts on the
 * judged resolution: nothing on a cancel, a waiting task or a message for a room that is not live,
 * and a recording task when it is live. Either started task's thread handle goes to
 * LastThreadHandle.
 */
#include "shell/submit.h"

#include "platform/ui.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/room_check.h"

namespace liverec {

Resolution OnSubmitClick(const std::string& shareLink, RecordingView& view, const SubmitOptions& options) {
  const ResolveResult result = ResolveShareLink(shareLink);
  // Runs for every outcome, a cancel included, and before CurrentStreamUrl is written.
  if (options.resolved) options.resolved();
  // Overwritten on every outcome, a cancel included, before the switch; the recording task below
  // is started with this same value.
  CurrentStreamUrl = result.streamUrl;
  const Resolution resolution = JudgeResolution(result);
  switch (resolution) {
    case Resolution::kCancelled:
      return resolution;
    case Resolution::kEnded:
    case Resolution::kNoStreamUrl:
      if (options.whenNotLive == WhenNotLive::kWait) {
        LastThreadHandle = StartWaitingTask(shareLink, RoomCheckOf(result).why, view, options.task, result.room);
        return resolution;
      }
      // The notice of the task options picks the form, so the one setting governs both this
      // message and the failures of the task it would start.
      ShowMessage(options.task.notice == FailureNotice::kMessageWithCause
                      ? ResolutionMessageWithCause(resolution, result)
                      : ResolutionMessage(resolution));
      return resolution;
    case Resolution::kLive:
      break;
  }
  LastThreadHandle = StartRecordingTask(CurrentStreamUrl, view, shareLink, options.task, result.room);
  return resolution;
}

}  // namespace liverec
