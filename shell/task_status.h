#pragma once
// What a recording task is doing, as its row's status column (状态) shows it and
// as the command line reports it, and why a task's recording ended.
//
// Threads: plain values; any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/file_name.h"

namespace liverec {

// Why a task ended without recording: its first start failed (no row is added).
enum class TaskFailure {
  kPoolFull,             // all 50 slots are held by running recordings
  kTlsLibrariesMissing,  // "请先下载内核文件"
  kStreamNotStarted,     // "无法获取直播流!"
  kFolderNotWritable,    // "无法写入文件夹: <folder>": no file could be made or
                         // written in the recordings' folder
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

enum class TaskState {
  kRecording,     // 录制中: a connection records into the row's current file
  kReconnecting,  // 重连中 (n): between connections while the room is live
  kWaiting,       // 等待开播: the room is not live; it is checked every few seconds
  kWaitingForSlot,  // 等待空位: the room is live, but every slot records; it takes
                    // the first one that frees
  kEnded,         // 已结束
  kStopped,       // 已停止
  kFailed,        // 失败：cause
};

// Why a live's recording ended. A waiting task (--monitor, or a row kept waiting
// in the window) waits for the next live after one that ended (kEnded) or that it
// gave up on; the others end the task.
enum class TaskEnd {
  kLiveEnded,            // ended: the share page says the live has ended
  kStreamEnded,          // ended: the stream ended and reconnecting is off
  kStopped,              // stopped: by the user, the duration or the program's end
  kConnectionLost,       // failed: the connection broke and reconnecting is off
  kStalled,              // failed: the stream went quiet and reconnecting is off
  kBadFraming,           // failed: the stream's framing broke and reconnecting is off
  kWriteFailed,          // failed: the file could not be written (a full disk, say)
  kGaveUp,               // failed: no stream for kGiveUpAfter, the room not ended
  kStreamNotStarted,     // failed: the stream would not start and reconnecting is off
  kTlsLibrariesMissing,  // failed: "请先下载内核文件"
  kLeaseLost,            // stopped: the service's claim on the room ran out (it lost
                         // its store), so that another may record the room
};

// How long a live may go without a stream (no pull URL, or a stream that will not
// start) before its recording gives up, when the share page never says that the
// live has ended: long enough to ride out a network outage or a platform hiccup,
// short enough that a room whose links broke does not keep a slot for ever.
inline constexpr std::chrono::minutes kGiveUpAfter{10};

struct TaskStatus {
  TaskState state = TaskState::kRecording;
  int attempt = 0;                    // kReconnecting: the attempt's number, from 1
  std::chrono::milliseconds wait{0};  // kReconnecting: until the attempt;
                                      // kWaiting: until the next check;
                                      // kWaitingForSlot: until the room is checked
                                      // again, unless a slot frees first
  std::string why;                    // UTF-8, control characters escaped.
                                      // kReconnecting: what ended the last connection
                                      // or attempt; kWaiting: why the room is not
                                      // live; kWaitingForSlot: "all N slots are
                                      // recording"; kFailed with kGaveUp: the last cause
  TaskEnd end = TaskEnd::kStopped;    // kEnded, kStopped, kFailed: why
  bool last = false;                  // the task has ended: no status follows
};

// The state a recording that ended for `end` shows: kEnded, kStopped or kFailed.
TaskState StateOfEnd(TaskEnd end);

// The status column's text, code page 936: "录制中", "重连中 (2)", "等待开播", "等待空位",
// "已结束", "已停止", "失败：写入文件失败".
std::string TaskStatusText(const TaskStatus& status);

// The end's reason for the command line, in English: "the live has ended",
// "write failed", ...
std::string_view TaskEndText(TaskEnd end);

}  // namespace liverec
