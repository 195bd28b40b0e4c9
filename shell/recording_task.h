#pragma once
// The body of one recording task (shell/recording.h starts it on its thread):
//
//   submitted live:  first start (the window's messages, no row when it fails) ->
//                    record, reconnecting while the room is live -> end
//   waiting room:    row "等待开播" -> check the room every poll interval -> on a
//                    live: record as above -> end, or (kMonitor) wait again
//
// Threads: runs on the task's own thread. It reaches the user only through its
// view, and is stopped and woken only through its TaskControl.

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "recorder/recorder.h"
#include "shell/recording.h"
#include "shell/task_control.h"

namespace liverec {

// What a task is handed when it is started; the task's own from then on.
struct TaskSetup {
  int id = 0;                              // its number in the register
  std::shared_ptr<TaskControl> control;
  Recorder* engine = nullptr;              // outlives the task
  RecordingView* view = nullptr;           // outlives the task
  std::string shareLink;                   // resolved again to reconnect; "" when unknown
  std::string streamUrl;                   // a submitted live's pull URL; "" for a waiting room
  std::string waitingWhy;                  // a waiting room: why it is not live (UTF-8)
  RoomFacts room;                          // what is known of the room when it starts
  TaskOptions options;                     // directory and name template filled in
  std::future<std::int32_t> handle;        // its thread handle, once StartThread has returned
};

// Runs the task to its end.
void RunRecordingTask(TaskSetup& setup);

}  // namespace liverec
