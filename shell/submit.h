#pragma once
// The submit: the click on 按钮1 resolves the share link and starts a recording.
//
// Threads: runs on the UI thread (or the command line's main thread) and blocks it
// for the three requests of the resolution (on the UI thread, pending UI events are
// processed while it waits).

#include <string>

#include "shell/recording.h"
#include "shell/resolve.h"

namespace liverec {

// The submit: resolves `shareLink` into CurrentStreamUrl, shows the message of a
// resolution that starts nothing (with `notice` kMessageWithCause followed by its
// cause: ResolutionMessageWithCause), and otherwise starts a recording task that
// shows itself through `view` and tells of its failure as `notice` says, storing
// the task's thread handle in LastThreadHandle. A
// resolution cut short by a cancel (WebRequestsCancelled) shows nothing and starts
// nothing. UI thread (or the command line's main thread). Returns the resolution.
Resolution OnSubmitClick(const std::string& shareLink, RecordingView& view,
                         FailureNotice notice = FailureNotice::kMessage);

}  // namespace liverec
