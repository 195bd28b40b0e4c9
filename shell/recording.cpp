#include "shell/recording.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/ui.h"
#include "recorder/recording_file.h"
#include "shell/globals.h"
#include "shell/locks.h"
#include "shell/date_time.h"
#include "shell/file_size.h"
#include "shell/remuxing.h"
#include "shell/threads.h"

namespace liverec {
namespace {

// Texts in code page 936.
constexpr char kTlsMissingMessage[] =  // 请先下载内核文件
    "\xC7\xEB\xCF\xC8\xCF\xC2\xD4\xD8\xC4\xDA\xBA\xCB\xCE\xC4\xBC\xFE";
constexpr char kNotStartedMessage[] =  // 无法获取直播流!
    "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xD6\xB1\xB2\xA5\xC1\xF7!";
constexpr char kFolderNotWritableMessage[] =  // 无法写入文件夹
    "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xBC\xD0";
constexpr char kPoolFullMessage[] =  // 录制已达上限: 最多同时录制50个直播.
    "\xC2\xBC\xD6\xC6\xD2\xD1\xB4\xEF\xC9\xCF\xCF\xDE: "
    "\xD7\xEE\xB6\xE0\xCD\xAC\xCA\xB1\xC2\xBC\xD6\xC6" "50" "\xB8\xF6\xD6\xB1\xB2\xA5.";
constexpr char kDatePicture[] = "M\xD4\xC2" "d\xC8\xD5 ";  // "M月d日 "
constexpr char kTimePicture[] = "H:m";
constexpr char kInitialSize[] = "0KB";

constexpr long long kPlayerDelayMs = 1000;
constexpr long long kSizeIntervalMs = 5000;
// How long shut-down waits for the tasks to notice that recordings stop.
constexpr long long kTaskEndWaitMs = 300;
// How long a stopping task waits for its recording's end (the engine closes it
// right after waking the tasks) before it leaves the last file without a remux.
constexpr long long kStopEndWaitMs = 2000;

// The engine: made by CreatePools and released by ReleasePools on the UI thread
// while no task runs; tasks and StopRecordings use it in between.
std::unique_ptr<Recorder> engine;

// Per slot: the recording has ended, and why. Set by the engine's end hook (a
// receive thread, or the thread that stopped it), the reason before the flag;
// the flag is reset when a task claims the slot.
std::array<std::atomic<bool>, kPoolSize> streamEnded;
std::array<std::atomic<RecordingEnd>, kPoolSize> endReasons;

// Per slot: the parts of a split recording that are complete, in order. Added by
// the engine's part hook (a receive thread), taken by the slot's task; guarded by
// partsMutex. partsWaiting says that some are there without taking the lock.
std::mutex partsMutex;
std::array<std::vector<FinishedPart>, kPoolSize> finishedParts;
std::array<std::atomic<bool>, kPoolSize> partsWaiting;

// Set during start-up, before any task starts; read-only afterwards.
std::string recordingDirectory;
int stallLimitMs = StreamOptions::kDefaultStallLimitMs;
SplitLimits splitLimits;

// Wakes the tasks' waits: on the end of a stream and when recordings stop.
// `stopping` and `runningTasks` change under wakeMutex and are read without it.
std::mutex wakeMutex;
std::condition_variable wakeUp;
std::atomic<bool> stopping{false};
std::atomic<int> runningTasks{0};

// What a task is handed when it is started.
struct TaskStart {
  std::string streamUrl;              // the task's own copy of the address
  std::string directory;              // where its file goes
  StreamOptions options;              // how its stream is recorded
  FailureNotice notice = FailureNotice::kMessage;
  RecordingView* view = nullptr;
  std::future<std::int32_t> handle;   // its thread handle, once StartThread has returned
};

// Waits up to `timeoutMs`, or until recordings stop or one of `news` (when given)
// is set. True when recordings are stopping.
bool WaitForWake(long long timeoutMs, std::initializer_list<const std::atomic<bool>*> news = {}) {
  std::unique_lock<std::mutex> lock(wakeMutex);
  wakeUp.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return stopping.load() || std::any_of(news.begin(), news.end(), [](const auto* flag) { return flag->load(); });
  });
  return stopping.load();
}

// Waits up to `timeoutMs` for `flag`, whether or not recordings are stopping.
bool WaitForFlag(long long timeoutMs, const std::atomic<bool>& flag) {
  std::unique_lock<std::mutex> lock(wakeMutex);
  return wakeUp.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return flag.load(); });
}

// Notifies under the mutex: a waiter that sees the change may go on to end the
// process, which must not find a notification still in progress.
void Wake() {
  std::lock_guard<std::mutex> lock(wakeMutex);
  wakeUp.notify_all();
}

// The end hook of every recording: notes why it ended and wakes the slot's task
// for a last size update.
void NoteRecordingEnded(int slot, RecordingEnd end) {
  endReasons[slot - 1] = end;
  if (!streamEnded[slot - 1].exchange(true)) Wake();
}

// The part hook of every split recording: keeps the part for the slot's task.
void NotePartFinished(int slot, const std::string& finished, const std::string& next) {
  {
    std::lock_guard<std::mutex> lock(partsMutex);
    finishedParts[slot - 1].push_back({finished, next});
    partsWaiting[slot - 1] = true;
  }
  Wake();
}

std::vector<FinishedPart> TakeFinishedParts(int slot) {
  std::lock_guard<std::mutex> lock(partsMutex);
  partsWaiting[slot - 1] = false;
  return std::exchange(finishedParts[slot - 1], {});
}

// Claims the next slot under StateLock; 0 when all are taken.
int ClaimSlot() {
  ScopedLock lock(StateLock);
  const int slot = engine->ClaimSlot();
  if (slot != 0) {
    streamEnded[slot - 1] = false;
    TakeFinishedParts(slot);
  }
  return slot;
}

// Gives a slot whose start failed back, when no later slot has been claimed since.
// Tasks start concurrently (a submit nested in another's web request starts a
// second one), so the slot may lie below others in use: then it stays claimed and
// idle, since lowering the count would hand a running recording's slot to the
// next task.
void ReleaseSlot(int slot) {
  ScopedLock lock(StateLock);
  engine->GiveBackSlot(slot);
}

// Shows `message` (code page 936; by default the failure's own) unless recordings
// are stopping, and tells the view.
void Fail(RecordingView& view, TaskFailure failure, const std::string& message = {}) {
  if (!stopping) ShowMessage(message.empty() ? TaskFailureMessage(failure) : message);
  view.TaskFailed(failure);
  view.SetSubmitEnabled(true);
}

// A start that failed: the folder's fault when no file could be made or written
// there, else the stream's, whose cause the command line adds to the message.
void FailStart(RecordingView& view, const TaskStart& start, bool fileClaimed, CaptureError error) {
  if (!fileClaimed || error == CaptureError::kFileCreation || error == CaptureError::kWriteFailed) {
    Fail(view, TaskFailure::kFolderNotWritable, FolderNotWritableMessage(FileName(start.directory)));
    return;
  }
  std::string message = TaskFailureMessage(TaskFailure::kStreamNotStarted);
  if (start.notice == FailureNotice::kMessageWithCause) message += " (" + std::string(CaptureErrorText(error)) + ")";
  Fail(view, TaskFailure::kStreamNotStarted, message);
}

// The recording task: claims a slot, starts the download, shows the row and keeps
// its size current until recordings stop.
void RecordingTask(TaskStart& start) {
  RecordingView& view = *start.view;
  view.SetSubmitEnabled(false);

  const int slot = ClaimSlot();
  if (slot == 0) {
    Fail(view, TaskFailure::kPoolFull);
    return;
  }
  if (!engine->CheckTlsFiles(slot)) {
    Fail(view, TaskFailure::kTlsLibrariesMissing);  // the slot stays used
    return;
  }

  const std::string path = ClaimRecordingFile(start.directory, MillisecondTimestamp());
  const FileName file(path);
  // The parts of a split recording are reported with this task's slot.
  start.options.on_part = [slot](const std::string& finished, const std::string& next) {
    NotePartFinished(slot, finished, next);
  };
  // The engine and the downloader log why a start failed.
  const CaptureError started = stopping || path.empty()
                                   ? CaptureError::kStopped
                                   : engine->StartSlot(slot, start.streamUrl, path, NoteRecordingEnded, start.options);
  if (started != CaptureError::kOk) {
    if (!path.empty()) DeleteFile(path);  // the claimed name of a recording that never began
    ReleaseSlot(slot);
    FailStart(view, start, !path.empty(), started);
    return;
  }
  // The recording has been stopped already: by StopRecordings, or by the engine
  // when StopRecordings came while it started.
  if (stopping) return;

  RecordingRow row;
  row.address = start.streamUrl;
  row.path = file.DisplayText();
  row.file = file;
  row.size = kInitialSize;
  row.startTime = FormatDateTime(CurrentDateTime(), kDatePicture, kTimePicture);
  row.threadHandle = std::to_string(start.handle.get());
  int rowIndex;
  {
    ScopedLock lock(StateLock);
    rowIndex = view.AddRow(std::move(row));
  }

  FileName current = file;  // the part being written
  bool playing = false;
  // Hands the complete parts on: the view follows the recording into its new part,
  // and the complete one is remuxed.
  const auto takeParts = [&] {
    for (const FinishedPart& part : TakeFinishedParts(slot)) {
      const FileName finished(part.path);
      current = FileName(part.next_path);
      view.PartStarted(rowIndex, finished, current);
      QueueRemux(finished, rowIndex, view);
    }
  };
  // The recording has ended (every part hook runs before the end hook): the last
  // file is complete.
  const auto recordingEnded = [&] {
    takeParts();
    if (playing) view.StreamEnded(rowIndex, current, endReasons[slot - 1]);
    QueueRemux(current, rowIndex, view);
  };
  // Recordings stop (the engine closes this one now): its last file is remuxed
  // once closed, which the end hook says.
  const auto stopped = [&] {
    if (WaitForFlag(kStopEndWaitMs, streamEnded[slot - 1])) recordingEnded();
  };

  if (WaitForWake(kPlayerDelayMs)) {
    stopped();
    return;
  }
  takeParts();
  view.PlayFile(current);
  playing = true;
  view.SetSubmitEnabled(true);

  bool endReported = false;
  for (;;) {
    takeParts();
    {
      ScopedLock lock(StateLock);
      view.SetRowSize(rowIndex, FileSizeText(current, true));
    }
    if (!endReported && streamEnded[slot - 1]) {
      endReported = true;
      recordingEnded();
    }
    // The end of the stream or a new part cuts the wait short, for a size at once.
    const bool stop = endReported ? WaitForWake(kSizeIntervalMs)
                                  : WaitForWake(kSizeIntervalMs, {&streamEnded[slot - 1], &partsWaiting[slot - 1]});
    if (stop) {
      if (!endReported) stopped();
      return;
    }
  }
}

void TaskThreadEnded() {
  std::lock_guard<std::mutex> lock(wakeMutex);
  runningTasks.fetch_sub(1);
  wakeUp.notify_all();
}

void RecordingThreadProc(TaskStart* start) {
  std::unique_ptr<TaskStart> owned(start);
  RecordingTask(*owned);
  owned.reset();
  TaskThreadEnded();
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

void CreatePools() {
  stopping = false;
  engine = std::make_unique<Recorder>(TaskCount);
}

void StopRecordings() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    stopping = true;
    wakeUp.notify_all();
  }
  if (engine) engine->StopAll();
}

bool WaitForTaskThreads(long long timeoutMs) {
  {
    std::unique_lock<std::mutex> lock(wakeMutex);
    if (!wakeUp.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [] { return runningTasks.load() == 0; })) {
      return false;
    }
  }
  // Every task has returned; wait for their threads' exit too, so nothing of
  // theirs still runs when the program releases the pools or exits.
  JoinThreads();
  return true;
}

void EndRecordings() {
  // The program ends at once: a remux running is cancelled (its FLV stays), and
  // so is any that a stopping task would queue.
  StopRemuxes();
  StopRecordings();
  if (!WaitForTaskThreads(kTaskEndWaitMs)) {
    // A task still waits for the UI thread, which is shutting down, or for its
    // download to start; it would use objects released after this. Every
    // recording file has been closed with all its bytes.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

void ReleasePools() { engine.reset(); }

void SetRecordingDirectory(const std::string& directory) { recordingDirectory = directory; }

void SetStallLimit(int milliseconds) { stallLimitMs = milliseconds; }

void SetSplitLimits(const SplitLimits& limits) { splitLimits = limits; }

std::string RecordingDirectory() {
  return recordingDirectory.empty() ? ProgramDirectory() : recordingDirectory;
}

std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view, FailureNotice notice) {
  std::promise<std::int32_t> handle;
  auto start = std::make_unique<TaskStart>();
  start->streamUrl = streamUrl;
  start->directory = RecordingDirectory();
  start->options.stall_limit_ms = stallLimitMs;
  start->options.split = splitLimits;
  start->notice = notice;
  start->view = &view;
  start->handle = handle.get_future();
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    runningTasks.fetch_add(1);
  }
  TaskStart* task = start.release();
  const std::int32_t threadHandle = StartThread([task] { RecordingThreadProc(task); });
  if (threadHandle == 0) {
    delete task;
    TaskThreadEnded();
    return 0;
  }
  handle.set_value(threadHandle);
  return threadHandle;
}

}  // namespace liverec
