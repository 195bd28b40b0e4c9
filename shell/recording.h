#pragma once
// Recording tasks: the start of a task on a thread of its own, the task itself and
// its dialogue with the window or the command line (RecordingView). The pools and
// slots that tasks record with belong to the engine (recorder/recorder.h), which
// CreatePools makes and ReleasePools releases.
//
// A task claims the next slot (1 to 50) under StateLock, starts the slot's
// downloader on its own copy of the stream address, adds its row to the list,
// hands the file to the player after one second and then writes the file's size
// into its row every five seconds until the program ends. When the recording ends
// (the engine's end hook says so, with the reason), the row keeps its last size,
// the view and the player are told that the file is complete, and an end that is
// a failure (RecordingEndIsFailure) is logged as a warning.
// A split recording's row follows its current part. Each file that is complete (a
// part, or the last file when the recording ends or recordings stop) is handed to
// the remux (shell/remuxing.h) when the remux is on.
//
// Threads:
//  - CreatePools / ReleasePools / StopRecordings: the main (UI) thread.
//  - StartRecordingTask: the thread that submits (UI thread or the command line).
//  - The task runs on its own thread and reaches the list, the button and the
//    player only through its RecordingView.
// A slot is used only by the task that claimed it. Slots are claimed and given
// back under StateLock, through the engine, which changes TaskCount under its own
// mutex as well; only the highest claimed slot is ever given back, so that no
// running recording falls outside 1..TaskCount.

#include <cstdint>
#include <string>

#include "capture/flv_split_writer.h"
#include "platform/file_name.h"
#include "recorder/recorder.h"

namespace liverec {

// One row of the recording list, columns 0 ("ID") to 5 ("线程ID"), code page 936.
struct RecordingRow {
  std::string id;            // filled by RecordingView::AddRow: row count before + 1
  std::string address;
  std::string path;          // the file's display text
  std::string size;
  std::string startTime;
  std::string threadHandle;
  FileName file;             // the recording's file itself; `path` only shows it
};

// Why a task ended without recording.
enum class TaskFailure {
  kPoolFull,             // all 50 slots are taken
  kTlsLibrariesMissing,  // "请先下载内核文件"; the slot stays used
  kStreamNotStarted,     // "无法获取直播流!"; the slot is given back unless a
                         // later slot has been claimed since
  kFolderNotWritable,    // "无法写入文件夹: <folder>": no file could be made or
                         // written in the recordings' folder; the slot is given
                         // back like a stream's
};

// The message a task shows for a failure (code page 936); "无法写入文件夹" for
// kFolderNotWritable, which is shown with its folder (FolderNotWritableMessage).
std::string TaskFailureMessage(TaskFailure failure);

// "无法写入文件夹: " followed by the folder's display text (code page 936).
std::string FolderNotWritableMessage(const FileName& folder);

// How a submit or a task that starts nothing tells the user: the window shows the
// message alone ("无法获取直播流!"), the command line adds its cause
// ("无法获取直播流! (connection refused)").
enum class FailureNotice { kMessage, kMessageWithCause };

// The remux of one of a row's files to MP4 (shell/remuxing.h).
enum class RemuxState {
  kRunning,  // the remux began
  kDone,     // `mp4` is complete (and the FLV deleted when that was asked for)
  kFailed,   // `reason` says why; the FLV is kept
};

struct RemuxReport {
  RemuxState state = RemuxState::kRunning;
  FileName flv;        // the recording file
  FileName mp4;        // kDone: the MP4
  std::string reason;  // kFailed: why, in UTF-8 (English, with file names)
};

// Where a task shows itself: the main window's list, button and player, or the
// command line's output. Called on the task's thread (RemuxStateChanged on the
// remux worker's); an implementation that owns widgets marshals to the UI thread
// and never makes the UI thread wait for StateLock. AddRow and SetRowSize are
// called with StateLock held.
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
  // The recording in `rowIndex` has ended, for `end`; `file` grows no more.
  virtual void StreamEnded(int rowIndex, const FileName& file, RecordingEnd end) = 0;
  // The recording in `rowIndex` goes on in a new part: `finished` is complete and
  // grows no more, `next` grows from now on.
  virtual void PartStarted(int rowIndex, const FileName& finished, const FileName& next) = 0;
  // The remux of one of the files of the recording in `rowIndex` began or ended.
  virtual void RemuxStateChanged(int rowIndex, const RemuxReport& report) = 0;
  // The task gave up (after its message has been shown).
  virtual void TaskFailed(TaskFailure failure) = 0;
};

// Steps 3 and 4 of start-up: the engine with its pools (50 downloaders, each with
// its own connection and the client credential files, and the pool of those
// connections), counting its claimed slots in TaskCount.
void CreatePools();

// First step of shut-down: cancels the remuxes (StopRemuxes, shell/remuxing.h),
// ends every recording (StopRecordings) and waits briefly
// for the task threads to return. When one is still busy after that (waiting for the
// UI thread, which is shutting down, or for its download to start), the process
// ends here with exit code 0: every file has been closed with all its bytes, and
// objects that a running thread may still use are never released.
void EndRecordings();

// Releases the engine and its pools, each in index order. Only after EndRecordings.
void ReleasePools();

// Ends every recording: wakes the tasks' waits and stops the engine's running
// recordings (Recorder::StopAll), so each file keeps every byte received. Tasks
// return instead of starting anything new. Idempotent.
void StopRecordings();

// Waits up to `timeoutMs` for every task thread to return; true when none runs,
// and then the threads have ended, their thread-exit clean-up included.
bool WaitForTaskThreads(long long timeoutMs);

// When a recording goes on in a new part (SplitLimits, capture/flv_split_writer.h);
// no active limit: one file. Set during start-up, before any task starts.
void SetSplitLimits(const SplitLimits& limits);

// The folder for new recordings; empty means the program's directory. Set during
// start-up, before any task starts.
void SetRecordingDirectory(const std::string& directory);
std::string RecordingDirectory();

// How long a recording may receive nothing before it ends as stalled (default
// StreamOptions::kDefaultStallLimitMs). Set during start-up, before any task starts.
void SetStallLimit(int milliseconds);

// Starts a recording task of `streamUrl` (copied) on a new thread; returns the
// thread handle (0 when no thread could be started). The task reaches the user
// through `view`, which must outlive the process's recordings, and tells of a
// failure as `notice` says.
std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view,
                                FailureNotice notice = FailureNotice::kMessage);

}  // namespace liverec
