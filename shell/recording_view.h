#pragma once
// Where a recording task shows itself: the main window's list, button and player
// (WindowRecordingView), or the command line's output (CommandLineView).
//
// A task has one row. A submitted live's row appears once its first connection
// has started; a waiting room's row appears at once, with the status 等待开播. Every
// further connection's file of the row (a reconnect, the next live of a waiting
// room) comes through FileStarted, every further part of a split recording
// through PartStarted, the end of each connection's last file through FileEnded,
// and every change of what the task is doing through SetRowStatus; the last
// status says so. Each complete file may be remuxed (shell/remuxing.h), which
// RemuxStateChanged reports.
//
// Threads: called on whichever thread runs the task's turn (one at a time per task:
// its first thread, a check worker, a connecting thread), RemuxStateChanged on the
// remux worker's.
// An implementation that owns widgets marshals to the UI thread and never makes
// the UI thread wait for StateLock. The calls that write into the list (AddRow,
// SetRowSize, SetRowStatus, FileStarted, PartStarted) are made with StateLock
// held.

#include <string>

#include "platform/file_name.h"
#include "shell/resolve.h"
#include "shell/task_status.h"

namespace liverec {

// One row of the recording list, columns 0 ("ID") to 6 ("状态"), code page 936.
struct RecordingRow {
  std::string id;            // filled by RecordingView::AddRow: row count before + 1
  std::string address;       // the pull URL; a waiting row shows its share link
  std::string path;          // the current file's display text; "" while waiting
  std::string size;
  std::string startTime;     // when the current file's recording began
  std::string threadHandle;
  TaskStatus status;
  FileName file;             // the current file itself; `path` only shows it
  std::string shareLink;     // what the user submitted; "" for a task started
                             // from a bare pull URL
  int taskId = 0;            // the task's number, for StopRecordingTask
  RoomFacts room;            // what is known of the room (id, title) so far
};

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

// A further file of a row: the columns that change with it.
struct RecordingFileStart {
  std::string address;
  std::string startTime;
  FileName file;
  RoomFacts room;  // what the check before this file learnt of the room
};

class RecordingView {
 public:
  virtual ~RecordingView() = default;
  virtual void SetSubmitEnabled(bool enabled) = 0;
  // Appends `row` with its ID set to the number of rows before it plus 1; returns
  // the new row's index (from 0).
  virtual int AddRow(RecordingRow row) = 0;
  virtual void SetRowSize(int rowIndex, const std::string& sizeText) = 0;
  // False for a view that shows no row's size while its file grows: its tasks
  // then read no file's size between a connection's start and its end.
  virtual bool ShowsGrowingSize() const { return true; }
  virtual void SetRowStatus(int rowIndex, const TaskStatus& status) = 0;
  // The row's recording goes on in a new file, which grows from now on.
  virtual void FileStarted(int rowIndex, const RecordingFileStart& start) = 0;
  // The row's split recording goes on in a new part: `finished` is complete and
  // grows no more, `next` grows from now on.
  virtual void PartStarted(int rowIndex, const FileName& finished, const FileName& next) = 0;
  // `file` of the row grows no more: its connection has ended.
  virtual void FileEnded(int rowIndex, const FileName& file) = 0;
  // The remux of one of the row's files began or ended.
  virtual void RemuxStateChanged(int rowIndex, const RemuxReport& report) = 0;
  // A submitted recording has started one second ago: play `file` while it grows.
  virtual void PlayFile(const FileName& file) = 0;
  // The task's first start failed (after its message has been shown); no row.
  virtual void TaskFailed(TaskFailure failure) = 0;
};

}  // namespace liverec
