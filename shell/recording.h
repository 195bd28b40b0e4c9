#pragma once
// Recording tasks: the pools `Downloaders` and `Clients`, the start of a task on
// a thread of its own, the task itself, and the data callback through which every
// connection's receive thread reaches the downloaders.
//
// A task claims the next slot (1 to 50) under StateLock, starts the slot's
// downloader on its own copy of the stream address, adds its row to the list,
// hands the file to the player after one second and then writes the file's size
// into its row every five seconds until the program ends. When the stream ends,
// the row keeps its last size and the player is told that the file is complete.
//
// Threads:
//  - CreatePools / ReleasePools / StopRecordings: the main (UI) thread.
//  - StartRecordingTask: the thread that submits (UI thread or the command line).
//  - The task runs on its own thread and reaches the list, the button and the
//    player only through its RecordingView.
//  - OnConnectionEvent runs on receive threads.
// Slot i of both pools is used only by the task that claimed it; a slot is claimed
// and given back under StateLock, and only the highest claimed slot is ever given
// back, so that no running recording falls outside 1..TaskCount. `Clients`
// elements are atomics because receive threads read them while a task replaces one.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/flv_downloader.h"
#include "capture/socket_client.h"
#include "platform/file_name.h"

namespace liverec {

inline constexpr int kPoolSize = 50;

// The pools, slot i at index i - 1. Filled by CreatePools, emptied by ReleasePools.
extern std::array<std::unique_ptr<FlvDownloader>, kPoolSize> Downloaders;
extern std::array<std::atomic<std::shared_ptr<SocketClient>>, kPoolSize> Clients;

// One row of the recording list, columns 0 ("ID") to 5 ("线程ID"), code page 936.
struct RecordingRow {
  std::string id;            // filled by RecordingView::AddRow: row count before + 1
  std::string address;
  std::string path;          // the file's display text
  std::string size;
  std::string startTime;
  std::string threadHandle;
};

// Why a task ended without recording.
enum class TaskFailure {
  kPoolFull,             // all 50 slots are taken
  kTlsLibrariesMissing,  // "请先下载内核文件"; the slot stays used
  kStreamNotStarted,     // "无法获取直播流!"; the slot is given back unless a
                         // later slot has been claimed since
};

// The message a task shows for a failure (code page 936).
std::string TaskFailureMessage(TaskFailure failure);

// Where a task shows itself: the main window's list, button and player, or the
// command line's output. Called on the task's thread; an implementation that owns
// widgets marshals to the UI thread and never makes the UI thread wait for
// StateLock. AddRow and SetRowSize are called with StateLock held.
class RecordingView {
 public:
  virtual ~RecordingView() = default;
  virtual void SetSubmitEnabled(bool enabled) = 0;
  // Appends `row` with its ID set to the number of rows before it plus 1; returns
  // the new row's index (from 0).
  virtual int AddRow(RecordingRow row) = 0;
  virtual void SetRowSize(int rowIndex, const std::string& sizeText) = 0;
  // The recording has started one second ago: play `file` while it grows.
  virtual void PlayFile(const FileName& file) = 0;
  // The stream of the recording in `rowIndex` has ended; `file` grows no more.
  virtual void StreamEnded(int rowIndex, const FileName& file) = 0;
  // The task gave up (after its message has been shown).
  virtual void TaskFailed(TaskFailure failure) = 0;
};

// Steps 3 and 4 of start-up: 50 downloaders, each with its own connection and the
// client credential files, then 50 connection objects for `Clients`.
void CreatePools();

// First step of shut-down: ends every recording (StopRecordings) and waits briefly
// for the task threads to return. When one is still busy after that (waiting for the
// UI thread, which is shutting down, or for its download to start), the process
// ends here with exit code 0: every file has been closed with all its bytes, and
// objects that a running thread may still use are never released.
void EndRecordings();

// Releases the pools, each in index order. Only after EndRecordings.
void ReleasePools();

// Ends every recording: wakes the tasks' waits and closes the downloaders of
// running recordings, so each file keeps every byte received. Tasks return instead
// of starting anything new. Idempotent.
void StopRecordings();

// Waits up to `timeoutMs` for every task thread to return; true when none runs,
// and then the threads have ended, their thread-exit clean-up included.
bool WaitForTaskThreads(long long timeoutMs);

// The folder for new recordings; empty means the program's directory. Set during
// start-up, before any task starts.
void SetRecordingDirectory(const std::string& directory);
std::string RecordingDirectory();

// Starts a recording task of `streamUrl` (copied) on a new thread; returns the
// thread handle (0 when no thread could be started). The task reaches the user
// through `view`, which must outlive the process's recordings.
std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view);

// The data callback of every stream connection: offers the event to the
// downloaders of all claimed slots and notes the end of a slot's stream.
void OnConnectionEvent(const ConnectionEvent* event);

// A file name in `directory` for a recording started at `timestamp` (13 digits)
// that no other file has: "<timestamp>.flv", else "<timestamp>-2.flv", ... The
// file is created empty, so that no other task or process takes the name. "" when
// no file can be created in `directory`.
std::string ClaimRecordingFile(const std::string& directory, const std::string& timestamp);

}  // namespace liverec
