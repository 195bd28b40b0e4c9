#pragma once
// The body of one recording task (shell/recording.h starts it on its thread):
//
//   submitted live:  first start (the window's messages, no row when it fails) ->
//                    record, reconnecting while the room is live -> end
//   waiting room:    row "等待开播" -> check the room every poll interval -> on a
//                    live: record as above -> end, or (kMonitor) wait again
//
// Threads: a task begins on a thread of its own (StartTask), which starts a
// submitted live's recording or adds a waiting row. From then on it has no thread
// while it waits for a live or records one: each check of its room, each size
// update of its row, the end of a connection and each check between connections
// is a turn of its job on the check scheduler (shell/check_scheduler.h), which a
// stop, a connection's end or a part makes due at once (the control's waker).
// Only a connection's start, which may block for seconds, runs on a thread of
// its own that ends once the stream has started or failed to. One thread at a
// time runs a task (the hand-overs go through the scheduler's lock or a thread's
// start). It reaches the user only through its view, and is stopped and woken
// only through its TaskControl.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "recorder/recorder.h"
#include "shell/check_scheduler.h"
#include "shell/recording.h"
#include "shell/task_control.h"

namespace liverec {

// What a task is handed when it is started; the task's own from then on.
struct TaskSetup {
  int id = 0;                              // its number in the register
  std::shared_ptr<TaskControl> control;
  Recorder* engine = nullptr;              // outlives the task
  CheckScheduler* checks = nullptr;        // outlives the task
  std::function<void()> finished;          // called once, when the task has ended
  RecordingView* view = nullptr;           // outlives the task
  std::string shareLink;                   // resolved again to reconnect; "" when unknown
  std::string streamUrl;                   // a submitted live's pull URL; "" for a waiting room
  std::string waitingWhy;                  // a waiting room: why it is not live (UTF-8)
  RoomFacts room;                          // what is known of the room when it starts
  TaskOptions options;                     // directory and name template filled in
  std::future<std::int32_t> handle;        // its thread handle, once StartThread has returned
};

// Runs the task from its start, on the thread StartTask started for it; it has
// ended (setup->finished called), or a job of the check scheduler or a
// connecting thread carries it on, when this returns.
void RunRecordingTask(std::unique_ptr<TaskSetup> setup);

}  // namespace liverec
