#pragma once
// Recording tasks: the engine they record with, the start of a task on a thread of
// its own, stopping one task or all of them, and the settings every task starts
// with. The task itself is in shell/recording_task.h, its dialogue with the window
// or the command line in shell/recording_view.h.
//
// A submitted live's task claims a slot (1 to the pool's size) under StateLock, starts the
// slot's downloader on its own copy of the stream address, adds its row, hands the
// file to the player after one second and writes the file's size into its row
// every five seconds. When the connection ends while the room is still live it
// resolves the share link again and records on into a new file (reconnecting);
// when the live has ended it gives its slot back and keeps its row. A split
// recording's row follows its current part. Each file that is complete (a part,
// or a connection's last file when it ends) is handed to the remux
// (shell/remuxing.h) when the remux is on. A waiting task (record --wait /
// --monitor, or a row kept waiting in the window) checks its room every few
// seconds and records each live the same way; when every slot records, it waits
// for the first that frees (TaskState::kWaitingForSlot).
//
// Threads:
//  - CreatePools / ReleasePools / EndRecordings: the main (UI) thread.
//  - StartRecordingTask, StartWaitingTask: the thread that submits (the UI thread
//    or the command line's main thread, or the service's); SetDefaultTaskOptions:
//    start-up only.
//  - StopRecordingTask, StopTaskLive, StopRecordings, WaitForTaskThreads: any thread.
//  - A task runs on a thread of its own while it starts and while it records, and
//    on one of the check scheduler's workers while it waits for a live (one
//    thread at a time; shell/recording_task.h); it reaches the list, the button
//    and the player only through its RecordingView.
// A slot is used only by the task that claimed it. Slots are claimed and given
// back under StateLock, through the engine, which keeps TaskCount: the number of
// slots held right now, by recordings that start, record, or wait to reconnect.

#include <chrono>
#include <cstdint>
#include <string>

#include "recorder/recorder.h"
#include "shell/recording_view.h"
#include "shell/resolve.h"
#include "shell/task_options.h"

namespace liverec {

// The options every task starts with unless its starter says otherwise: the
// run's settings (the command line and the config file). Set during start-up,
// before any task starts.
void SetDefaultTaskOptions(const TaskOptions& options);
TaskOptions DefaultTaskOptions();

// Steps 3 and 4 of start-up: the engine with its pools (`poolSize` downloaders,
// 1 to kMaxPoolSize: the window's 50, or --max-recordings; each with its own
// connection and the client credential files, and the pool of those
// connections), publishing the slots it holds in TaskCount.
void CreatePools(int poolSize = kPoolSize);

// First step of shut-down: cancels the remuxes (StopRemuxes, shell/remuxing.h),
// ends every recording (StopRecordings), cuts short the web requests of tasks that
// are checking their rooms, and waits briefly for the tasks to end. When one is
// still busy after that (waiting for the UI thread, which is shutting down, or for
// its download to start), the process ends
// here with exit code 0: every file has been closed with all its bytes, and
// objects that a running thread may still use are never released.
void EndRecordings();

// Releases the engine and its pools, each in index order. Only after EndRecordings.
void ReleasePools();

// Ends every recording: stops every task (and every task started from now on) and
// the engine's running recordings (Recorder::StopAll), so each file keeps every
// byte received. Idempotent.
void StopRecordings();

// Stops the task `taskId` (RecordingRow::taskId): a waiting task stops waiting, a
// recording one ends its connection (the file keeps every byte) and gives its slot
// back, a reconnecting one stops trying. The row says 已停止 once the task has
// ended: at once from any wait; a start or a check of the room in progress ends
// first (each is bounded). False when no such task runs.
bool StopRecordingTask(int taskId);

// Ends the current live's recording of the task `taskId` without ending the
// task, when it monitors its room (WaitMode::kMonitor): its file ends as a stop
// would end it (every byte kept), and the task waits again, recording nothing
// until a check finds the room not live (the share page says the live has ended,
// or there is no pull URL) and a new live begins. A task that does not monitor
// stops. False when no such task runs.
bool StopTaskLive(int taskId);

// Waits up to `timeoutMs` for every task to end; true when none runs, and then
// the threads that ran them have ended, their thread-exit clean-up included.
bool WaitForTaskThreads(long long timeoutMs);

// Starts a recording task of `streamUrl` (copied) on a new thread; returns the
// thread handle (0 when no thread could be started). `shareLink` is what it
// resolves again to reconnect (without it the task cannot reconnect). The task
// reaches the user through `view`, which must outlive the process's recordings.
// `room` is what the resolution learnt of the room (its first file's name).
std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view,
                                const std::string& shareLink = {},
                                const TaskOptions& options = DefaultTaskOptions(), const RoomFacts& room = {});

// Starts a task that waits for the room of `shareLink` to go live (options.wait;
// kNone counts as kUntilLive) and then records it. Its row appears at once with
// the status 等待开播; `why` (UTF-8) says why the room is not live now ("": it has
// not been checked, and the task checks it at once). Returns the
// thread handle, 0 when no thread could be started. `room` is what is known of
// the room so far (each check of the room updates it); `taskId`, when not null,
// receives the task's number for StopRecordingTask and StopTaskLive (0 when no
// thread could be started).
std::int32_t StartWaitingTask(const std::string& shareLink, const std::string& why, RecordingView& view,
                              const TaskOptions& options, const RoomFacts& room = {}, int* taskId = nullptr);

}  // namespace liverec
