#include "shell/recording.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "http/web_cancel.h"
#include "platform/paths.h"
#include "shell/globals.h"
#include "shell/name_template.h"
#include "shell/recording_task.h"
#include "shell/remuxing.h"
#include "shell/task_control.h"
#include "shell/threads.h"

namespace liverec {
namespace {

// How long shut-down waits for the tasks to notice that recordings stop.
constexpr std::chrono::milliseconds kTaskEndWait{300};
// The check workers of the waiting rooms: enough that a few stalled checks hold
// up nobody else, few enough that 1,000 waiting rooms cost a handful of threads.
constexpr int kCheckWorkers = 4;

// The engine: made by CreatePools and released by ReleasePools on the UI thread
// while no task runs; tasks and StopRecordings use it in between.
std::unique_ptr<Recorder> engine;

// The turns of the tasks that wait for a live or record one: made by CreatePools and released by
// ReleasePools, like the engine.
std::unique_ptr<CheckScheduler> checks;

// Every running task, for StopRecordingTask, StopRecordings and the wait for the
// task threads. Lives as long as the process.
TaskRegister tasks;

// Set during start-up, before any task starts; read-only afterwards.
TaskOptions defaultOptions;

void RecordingThreadProc(TaskSetup* setup) { RunRecordingTask(std::unique_ptr<TaskSetup>(setup)); }

std::int32_t StartTask(std::unique_ptr<TaskSetup> setup, int* taskId = nullptr) {
  std::promise<std::int32_t> handle;
  const TaskRegister::Entry entry = tasks.Add();
  setup->id = entry.id;
  setup->control = entry.control;
  setup->engine = engine.get();
  setup->checks = checks.get();
  setup->finished = [id = entry.id] { tasks.Remove(id); };
  if (setup->options.directory.empty()) setup->options.directory = ProgramDirectory();
  if (setup->options.nameTemplate.empty()) setup->options.nameTemplate = kDefaultNameTemplate;
  setup->handle = handle.get_future();
  TaskSetup* task = setup.release();
  const std::int32_t threadHandle = StartThread([task] { RecordingThreadProc(task); });
  if (threadHandle == 0) {
    delete task;
    tasks.Remove(entry.id);
    if (taskId != nullptr) *taskId = 0;
    return 0;
  }
  if (taskId != nullptr) *taskId = entry.id;
  handle.set_value(threadHandle);
  return threadHandle;
}

}  // namespace

void SetDefaultTaskOptions(const TaskOptions& options) { defaultOptions = options; }
TaskOptions DefaultTaskOptions() { return defaultOptions; }

void CreatePools(int poolSize) {
  tasks.Reset();
  engine = std::make_unique<Recorder>(TaskCount, poolSize);
  checks = std::make_unique<CheckScheduler>(kCheckWorkers);
}

// A stop wakes the task through its control: a task whose job waits on the check
// scheduler takes its next turn at once.
void StopRecordings() {
  tasks.StopAll();
  if (engine) engine->StopAll();
}

bool StopRecordingTask(int taskId) { return tasks.Stop(taskId); }

bool StopTaskLive(int taskId) { return tasks.StopLive(taskId); }

bool WaitForTaskThreads(long long timeoutMs) {
  if (!tasks.WaitUntilNoneRuns(std::chrono::milliseconds(timeoutMs))) return false;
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
  // A task checking its room would otherwise finish its web requests first.
  SetWebRequestsCancelled(true);
  if (!WaitForTaskThreads(kTaskEndWait.count())) {
    // A task still waits for the UI thread, which is shutting down, or for its
    // download to start; it would use objects released after this. Every
    // recording file has been closed with all its bytes.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

void ReleasePools() {
  checks.reset();
  engine.reset();
}

std::int32_t StartRecordingTask(const std::string& streamUrl, RecordingView& view, const std::string& shareLink,
                                const TaskOptions& options, const RoomFacts& room) {
  auto setup = std::make_unique<TaskSetup>();
  setup->room = room;
  setup->streamUrl = streamUrl;
  setup->shareLink = shareLink;
  setup->view = &view;
  setup->options = options;
  return StartTask(std::move(setup));
}

std::int32_t StartWaitingTask(const std::string& shareLink, const std::string& why, RecordingView& view,
                              const TaskOptions& options, const RoomFacts& room, int* taskId) {
  auto setup = std::make_unique<TaskSetup>();
  setup->room = room;
  setup->shareLink = shareLink;
  setup->waitingWhy = why;
  setup->view = &view;
  setup->options = options;
  if (setup->options.wait == WaitMode::kNone) setup->options.wait = WaitMode::kUntilLive;
  return StartTask(std::move(setup), taskId);
}

}  // namespace liverec
