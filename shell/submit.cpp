#include "shell/submit.h"

#include "platform/ui.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/resolve.h"

namespace liverec {

Resolution OnSubmitClick(const std::string& shareLink, RecordingView& view) {
  bool isLive = true;
  CurrentStreamUrl = ResolveStreamUrl(shareLink, &isLive);
  const Resolution resolution = JudgeResolution(isLive, CurrentStreamUrl);
  if (resolution != Resolution::kLive) {
    ShowMessage(ResolutionMessage(resolution));
    return resolution;
  }
  LastThreadHandle = StartRecordingTask(CurrentStreamUrl, view);
  return resolution;
}

}  // namespace liverec
