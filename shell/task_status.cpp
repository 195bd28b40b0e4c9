/*
 * Turns task states, task ends and start failures into text: code page 936 strings for the
 * window's status column and messages, and English phrases for the command line. Some message
 * constants double as failure causes, so a start failure and a failed row with the same cause show
 * the same bytes. StateOfEnd sorts each end into ended, stopped or failed. TaskStatusText appends
 * a cause only for the failed state. Each switch covers every enumerator and falls back to empty
 * text or kFailed for a value outside the enum.
 */
#include "shell/task_status.h"

namespace liverec {
namespace {

// Texts in code page 936.
constexpr char kRecording[] = "\xC2\xBC\xD6\xC6\xD6\xD0";                  // 录制中
constexpr char kReconnecting[] = "\xD6\xD8\xC1\xAC\xD6\xD0";               // 重连中
constexpr char kWaiting[] = "\xB5\xC8\xB4\xFD\xBF\xAA\xB2\xA5";            // 等待开播
constexpr char kWaitingForSlot[] = "\xB5\xC8\xB4\xFD\xBF\xD5\xCE\xBB";     // 等待空位
constexpr char kEnded[] = "\xD2\xD1\xBD\xE1\xCA\xF8";                      // 已结束
constexpr char kStopped[] = "\xD2\xD1\xCD\xA3\xD6\xB9";                    // 已停止
constexpr char kFailed[] = "\xCA\xA7\xB0\xDC\xA3\xBA";                     // 失败：

// These are returned by TaskFailureMessage. The TLS and stream-start texts also serve FailureCause
// for the matching ends, and the folder text heads FolderNotWritableMessage.
constexpr char kTlsMissingMessage[] =  // 请先下载内核文件
    "\xC7\xEB\xCF\xC8\xCF\xC2\xD4\xD8\xC4\xDA\xBA\xCB\xCE\xC4\xBC\xFE";
constexpr char kNotStartedMessage[] =  // 无法获取直播流!
    "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xD6\xB1\xB2\xA5\xC1\xF7!";
constexpr char kFolderNotWritableMessage[] =  // 无法写入文件夹
    "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xBC\xD0";
constexpr char kPoolFullMessage[] =  // 录制已达上限: 最多同时录制50个直播.
    "\xC2\xBC\xD6\xC6\xD2\xD1\xB4\xEF\xC9\xCF\xCF\xDE: "
    "\xD7\xEE\xB6\xE0\xCD\xAC\xCA\xB1\xC2\xBC\xD6\xC6" "50" "\xB8\xF6\xD6\xB1\xB2\xA5.";

// Why a recording failed, for the status column (code page 936).
std::string FailureCause(TaskEnd end) {
  // Ends that are not failures give empty text, so a failed status whose end is one of them shows
  // the prefix alone.
  switch (end) {
    case TaskEnd::kConnectionLost:
      return "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF";  // 连接中断
    case TaskEnd::kStalled:
      return "\xBD\xD3\xCA\xD5\xB3\xAC\xCA\xB1";  // 接收超时
    case TaskEnd::kBadFraming:
      return "\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";  // 数据格式错误
    case TaskEnd::kWriteFailed:
      return "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC";  // 写入文件失败
    case TaskEnd::kGaveUp:
      return "\xB6\xE0\xB4\xCE\xD6\xD8\xC1\xAC\xCE\xB4\xB3\xC9\xB9\xA6";  // 多次重连未成功
    case TaskEnd::kStreamNotStarted:
      return kNotStartedMessage;
    case TaskEnd::kTlsLibrariesMissing:
      return kTlsMissingMessage;
    case TaskEnd::kLiveEnded:
    case TaskEnd::kStreamEnded:
    case TaskEnd::kStopped:
    case TaskEnd::kLeaseLost:
      return {};
  }
  // Reached only for a value outside the enum, such as a cast integer; it gives empty text.
  return {};
}

}  // namespace

std::string TaskFailureMessage(TaskFailure failure) {
  switch (failure) {
    case TaskFailure::kPoolFull:
      return kPoolFullMessage;
    case TaskFailure::kTlsLibrariesMissing:
      return kTlsMissingMessage;
    case TaskFailure::kStreamNotStarted:
      return kNotStartedMessage;
    case TaskFailure::kFolderNotWritable:
      return kFolderNotWritableMessage;
  }
  return {};
}

std::string FolderNotWritableMessage(const FileName& folder) {
  return kFolderNotWritableMessage + std::string(": ") + folder.DisplayText();
}

// kLeaseLost counts as stopped rather than failed, so its row carries no failure cause.
TaskState StateOfEnd(TaskEnd end) {
  switch (end) {
    case TaskEnd::kLiveEnded:
    case TaskEnd::kStreamEnded:
      return TaskState::kEnded;
    case TaskEnd::kStopped:
    case TaskEnd::kLeaseLost:
      return TaskState::kStopped;
    case TaskEnd::kConnectionLost:
    case TaskEnd::kStalled:
    case TaskEnd::kBadFraming:
    case TaskEnd::kWriteFailed:
    case TaskEnd::kGaveUp:
    case TaskEnd::kStreamNotStarted:
    case TaskEnd::kTlsLibrariesMissing:
      return TaskState::kFailed;
  }
  return TaskState::kFailed;
}

std::string TaskStatusText(const TaskStatus& status) {
  switch (status.state) {
    case TaskState::kRecording:
      return kRecording;
    case TaskState::kReconnecting:
      // For example, attempt 2 gives the reconnecting text followed by " (2)"; the status's wait
      // and why are not shown.
      return std::string(kReconnecting) + " (" + std::to_string(status.attempt) + ")";
    case TaskState::kWaiting:
      return kWaiting;
    case TaskState::kWaitingForSlot:
      return kWaitingForSlot;
    case TaskState::kEnded:
      return kEnded;
    case TaskState::kStopped:
      return kStopped;
    case TaskState::kFailed:
      // The default end, kStopped, adds nothing, so a failed status must carry a failing end to
      // show a cause.
      return kFailed + FailureCause(status.end);
  }
  return {};
}

std::string_view TaskEndText(TaskEnd end) {
  switch (end) {
    case TaskEnd::kLiveEnded:
      return "the live has ended";
    case TaskEnd::kStreamEnded:
      return "the stream ended";
    case TaskEnd::kStopped:
      return "stopped";
    case TaskEnd::kConnectionLost:
      return "the connection broke";
    case TaskEnd::kStalled:
      return "the stream stalled";
    case TaskEnd::kBadFraming:
      return "the stream's framing broke";
    case TaskEnd::kWriteFailed:
      return "the file could not be written";
    case TaskEnd::kGaveUp:
      // The ten minutes are written out here as text; kGiveUpAfter in the header holds the same
      // span.
      return "no stream for 10 minutes";
    case TaskEnd::kStreamNotStarted:
      return "the stream could not be started";
    case TaskEnd::kTlsLibrariesMissing:
      return "the TLS libraries are missing";
    case TaskEnd::kLeaseLost:
      return "lease lost";
  }
  return {};
}

}  // namespace liverec
