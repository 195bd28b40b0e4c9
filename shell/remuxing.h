#pragma once
// The remux of finished recording files to MP4 (media/remux.h) for the recording
// tasks: one worker for the program, fed as files complete, reporting to the
// task's RecordingView (RemuxStateChanged) and to the diagnostic log.
//
// Threads: QueueRemux from any task thread. WaitForRemuxes, StopRemuxes and RemuxFailures from the main thread.
// The views hear from the worker thread (and, for remuxes cancelled before they
// began, from the thread that stopped them).

#include "media/remux.h"
#include "platform/file_name.h"
#include "shell/recording_view.h"
#include "shell/task_options.h"

namespace liverec {

// Queues the remux of `flv`, a complete file of the recording in `rowIndex` of
// `view` (which must outlive the remuxes), when `plan` (the task's) asks for one.
void QueueRemux(const FileName& flv, int rowIndex, RecordingView& view, const RemuxPlan& plan);

// Waits until every queued remux has ended (the command line, before it ends).
void WaitForRemuxes();

// Cancels the running remux and drops the waiting ones (each reported failed,
// "cancelled"); later QueueRemux calls are cancelled at once. Shut-down.
void StopRemuxes();

// How many remuxes have failed so far (cancelled ones not counted).
int RemuxFailures();

}  // namespace liverec
