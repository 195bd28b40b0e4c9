#pragma once
// What a recording task is started with: how it waits and reconnects, and how it
// records (its folder, file names, split limits, remux and stall limit). Each task
// carries its own copy, so that rooms recorded side by side (the service's) may
// each have their own; the window and `record` start every task with the run's
// settings (DefaultTaskOptions, shell/recording.h).
//
// Threads: plain values; any thread.

#include <chrono>
#include <string>

#include "capture/flv_downloader.h"
#include "capture/flv_split_writer.h"
#include "media/remux.h"
#include "shell/name_template.h"
#include "shell/task_status.h"

namespace liverec {

// When a task waits for its room to go live.
enum class WaitMode {
  kNone,       // never: a room that is not live starts no task
  kUntilLive,  // until the room goes live; after that live the task ends
  kMonitor,    // for every live of the room, until the task is stopped
};

// What becomes of each complete recording file (shell/remuxing.h).
struct RemuxPlan {
  bool toMp4 = false;  // off: no remux
  SourceAfterRemux after = SourceAfterRemux::kKeep;
};

struct TaskOptions {
  // Connect again when the connection ends while the room is still live.
  bool reconnect = true;
  WaitMode wait = WaitMode::kNone;
  // How often a room that is not live is checked (plus up to a tenth more, so
  // that many waiting tasks do not ask the platform all at once).
  std::chrono::seconds poll{30};
  // How the task tells of a first start that failed.
  FailureNotice notice = FailureNotice::kMessage;

  // Where its files go; "" : the program's directory.
  std::string directory;
  // How they are named (shell/name_template.h), checked; "" : the default.
  std::string nameTemplate = kDefaultNameTemplate;
  // When a recording goes on in a new part; none active: one file per connection.
  SplitLimits split;
  RemuxPlan remux;
  // How long a recording may receive nothing before it ends as stalled; a task
  // that reconnects takes that like a cut.
  int stallLimitMs = StreamOptions::kDefaultStallLimitMs;
  // As sent, or seekable with a keyframe index (capture/flv_split_writer.h).
  FlvFileForm fileForm = FlvFileForm::kAsSent;
};

}  // namespace liverec
