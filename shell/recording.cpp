#include "shell/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "shell/globals.h"
#include "shell/locks.h"
#include "shell/date_time.h"
#include "shell/file_size.h"
#include "shell/threads.h"

namespace liverec {

std::array<std::unique_ptr<FlvDownloader>, kPoolSize> Downloaders;
std::array<std::atomic<std::shared_ptr<SocketClient>>, kPoolSize> Clients;

namespace {

// Texts in code page 936.
constexpr char kTlsMissingMessage[] =  // 请先下载内核文件
    "\xC7\xEB\xCF\xC8\xCF\xC2\xD4\xD8\xC4\xDA\xBA\xCB\xCE\xC4\xBC\xFE";
constexpr char kNotStartedMessage[] =  // 无法获取直播流!
    "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xD6\xB1\xB2\xA5\xC1\xF7!";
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

// What the shell knows of each slot beyond the pools. Written by the slot's task
// and by receive threads; all atomics.
struct SlotState {
  std::atomic<bool> recording{false};   // Start succeeded and the task has not ended it
  std::atomic<bool> streamEnded{false}; // the peer closed the recording's connection
};
std::array<SlotState, kPoolSize> slotStates;

// Set during start-up, before any task starts; read-only afterwards.
std::string recordingDirectory;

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
  RecordingView* view = nullptr;
  std::future<std::int32_t> handle;   // its thread handle, once StartThread has returned
};

// Waits up to `timeoutMs`, or until recordings stop or `streamEnded` (when given)
// is set. True when recordings are stopping.
bool WaitForWake(long long timeoutMs, const std::atomic<bool>* streamEnded = nullptr) {
  std::unique_lock<std::mutex> lock(wakeMutex);
  wakeUp.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [&] { return stopping.load() || (streamEnded != nullptr && streamEnded->load()); });
  return stopping.load();
}

// Notifies under the mutex: a waiter that sees the change may go on to end the
// process, which must not find a notification still in progress.
void Wake() {
  std::lock_guard<std::mutex> lock(wakeMutex);
  wakeUp.notify_all();
}

// Claims the next slot under StateLock; 0 when all are taken.
int ClaimSlot() {
  ScopedLock lock(StateLock);
  if (TaskCount.load() >= kPoolSize) return 0;
  const int slot = TaskCount.load() + 1;
  SlotState& state = slotStates[slot - 1];
  state.recording = false;
  state.streamEnded = false;
  TaskCount.store(slot);
  return slot;
}

// Gives a slot whose start failed back, when no later slot has been claimed since.
// Tasks start concurrently (a submit nested in another's web request starts a
// second one), so the slot may lie below others in use: then it stays claimed and
// idle, since lowering the count would stop offering events to the recordings
// above it and hand one of their slots to the next task.
void ReleaseSlot(int slot) {
  ScopedLock lock(StateLock);
  if (TaskCount.load() == slot) TaskCount.store(slot - 1);
}

void Fail(RecordingView& view, TaskFailure failure) {
  if (!stopping) ShowMessage(TaskFailureMessage(failure));
  view.TaskFailed(failure);
  view.SetSubmitEnabled(true);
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
  FlvDownloader& downloader = *Downloaders[slot - 1];
  SlotState& state = slotStates[slot - 1];
  if (!downloader.CheckTlsFiles()) {
    Fail(view, TaskFailure::kTlsLibrariesMissing);  // the slot stays used
    return;
  }
  Clients[slot - 1].store(downloader.TakeConnection());

  const std::string path = ClaimRecordingFile(start.directory, MillisecondTimestamp());
  const FileName file(path);
  // The list and FileSizeText take program texts.
  const std::string pathText = file.DisplayText();
  if (stopping || path.empty() || !downloader.Start(start.streamUrl, path, OnConnectionEvent)) {
    downloader.Close();
    if (!path.empty()) DeleteFile(path);  // the claimed name of a recording that never began
    ReleaseSlot(slot);
    Fail(view, TaskFailure::kStreamNotStarted);
    return;
  }
  state.recording = true;
  // StopRecordings closes only recordings it sees running; one that started while
  // it ran is closed here.
  if (stopping) {
    if (state.recording.exchange(false)) downloader.Close();
    return;
  }

  RecordingRow row;
  row.address = start.streamUrl;
  row.path = pathText;
  row.size = kInitialSize;
  row.startTime = FormatDateTime(CurrentDateTime(), kDatePicture, kTimePicture);
  row.threadHandle = std::to_string(start.handle.get());
  int rowIndex;
  {
    ScopedLock lock(StateLock);
    rowIndex = view.AddRow(std::move(row));
  }

  if (WaitForWake(kPlayerDelayMs)) return;
  view.PlayFile(file);
  view.SetSubmitEnabled(true);

  bool endReported = false;
  for (;;) {
    {
      ScopedLock lock(StateLock);
      view.SetRowSize(rowIndex, FileSizeText(pathText, true));
    }
    if (!endReported && state.streamEnded) {
      endReported = true;
      view.StreamEnded(rowIndex, file);
    }
    // The end of the stream cuts the wait short, for a last size at once.
    if (WaitForWake(kSizeIntervalMs, endReported ? nullptr : &state.streamEnded)) return;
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
  }
  return {};
}

void CreatePools() {
  stopping = false;
  for (auto& downloader : Downloaders) downloader = std::make_unique<FlvDownloader>();
  for (auto& client : Clients) client.store(std::make_shared<SocketClient>());
}

void StopRecordings() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    stopping = true;
    wakeUp.notify_all();
  }
  for (int i = 0; i < kPoolSize; ++i) {
    if (slotStates[i].recording.exchange(false)) Downloaders[i]->Close();
  }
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
  StopRecordings();
  if (!WaitForTaskThreads(kTaskEndWaitMs)) {
    // A task still waits for the UI thread, which is shutting down, or for its
    // download to start; it would use objects released after this. Every
    // recording file has been closed with all its bytes.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

void ReleasePools() {
  for (auto& downloader : Downloaders) downloader.reset();
  for (auto& client : Clients) client.store(nullptr);
}

void SetRecordingDirectory(const std::string& directory) { recordingDirectory = directory; }

std::string RecordingDirectory() {
  return recordingDirectory.empty() ? ProgramDirectory() : recordingDirectory;
}

std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view) {
  std::promise<std::int32_t> handle;
  auto start = std::make_unique<TaskStart>();
  start->streamUrl = streamUrl;
  start->directory = RecordingDirectory();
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

void OnConnectionEvent(const ConnectionEvent* event) {
  const int claimed = TaskCount.load();
  const bool closed = SocketClient::GetEventKind(event) == static_cast<int>(EventKind::Closed);
  for (int k = 0; k < claimed && k < kPoolSize; ++k) {
    const std::shared_ptr<SocketClient> client = Clients[k].load();
    Downloaders[k]->HandleEvent(client.get(), event);
    if (closed && client && client->OwnsEvent(event) && !slotStates[k].streamEnded.exchange(true)) Wake();
  }
}

std::string ClaimRecordingFile(const std::string& directory, const std::string& timestamp) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string path = directory + "/" + timestamp;
    if (attempt > 1) path += "-" + std::to_string(attempt);
    path += ".flv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace liverec
