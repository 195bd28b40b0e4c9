#pragma once
// The submit: the click on 按钮1 resolves the share link and starts a recording.
//
// Threads: runs on the UI thread (or the command line's main thread) and blocks it
// for the three requests of the resolution (on the UI thread, pending UI events are
// processed while it waits).

#include <functional>
#include <string>

#include "shell/recording.h"
#include "shell/resolve.h"

namespace liverec {

class RecordingView;

// What a submit does with a room that is not live (the live has ended, or there
// is no pull URL): tell the user, or start a task that waits for the live
// (StartWaitingTask with `task`; record --wait and --monitor) without a message.
enum class WhenNotLive { kTell, kWait };

struct SubmitOptions {
  WhenNotLive whenNotLive = WhenNotLive::kTell;
  // The task it starts. Its `notice` also says how the submit's own message is
  // shown: alone ("无法获取推流地址."), or with its cause (ResolutionMessageWithCause).
  TaskOptions task = DefaultTaskOptions();
  // Called once the resolution has an outcome, before any message or task: the
  // window ends its sign of work there, so that no message shows under it.
  std::function<void()> resolved;
};

// The submit: resolves `shareLink` into CurrentStreamUrl, shows the message of a
// resolution that starts nothing (or starts a waiting task, see WhenNotLive), and
// otherwise starts a recording task that shows itself through `view`, storing the
// task's thread handle in LastThreadHandle. A resolution cut short by a cancel
// (WebRequestsCancelled) shows nothing and starts nothing. UI thread (or the
// command line's main thread). Returns the resolution.
Resolution OnSubmitClick(const std::string& shareLink, RecordingView& view, const SubmitOptions& options = {});

}  // namespace liverec
