#include "shell/submit.h"

#include "platform/ui.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/resolve.h"

namespace liverec {

Resolution OnSubmitClick(const std::string& shareLink, RecordingView& view, FailureNotice notice) {
  const ResolveResult result = ResolveShareLink(shareLink);
  CurrentStreamUrl = result.streamUrl;
  const Resolution resolution = JudgeResolution(result);
  switch (resolution) {
    case Resolution::kCancelled:
      return resolution;
    case Resolution::kEnded:
    case Resolution::kNoStreamUrl:
      ShowMessage(notice == FailureNotice::kMessageWithCause ? ResolutionMessageWithCause(resolution, result)
                                                              : ResolutionMessage(resolution));
      return resolution;
    case Resolution::kLive:
      break;
  }
  LastThreadHandle = StartRecordingTask(CurrentStreamUrl, view, notice);
  return resolution;
}

}  // namespace liverec
