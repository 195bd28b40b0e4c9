/*
 * Sends each finished recording file to one process-wide RemuxQueue and reports that job's start
 * and outcome to the file's row through RemuxStateChanged. A failure that is not a cancel is also
 * counted, for RemuxFailures.
 */
#include "shell/remuxing.h"

#include <atomic>
#include <memory>

#include "media/remux_queue.h"

namespace liverec {
namespace {

// The one worker; RemuxQueue is safe for any thread. Never destroyed: a task may
// still queue a file while the process ends.
RemuxQueue& Queue() {
  static auto* queue = new RemuxQueue();
  return *queue;
}
std::atomic<int> failures{0};

std::string FailureReason(const RemuxOutcome& outcome) {
  std::string reason(RemuxErrorText(outcome.error));
  // Yields "error text (detail)", or the error text alone when the detail is empty.
  if (!outcome.detail.empty()) reason += " (" + outcome.detail + ")";
  return reason;
}

}  // namespace

void QueueRemux(const FileName& flv, int rowIndex, RecordingView& view, const RemuxPlan& plan) {
  // A plan without toMp4 queues nothing, so the view hears nothing for this file.
  if (!plan.toMp4) return;
  RemuxQueue::Job job;
  job.flv_path = flv.OnDisk();
  job.after = plan.after;
  // `flv` and `rowIndex` are copied into the callbacks, but `view` is held by reference, so the
  // view must outlive every queued job.
  job.on_start = [flv, rowIndex, &view] { view.RemuxStateChanged(rowIndex, {RemuxState::kRunning, flv, {}, {}}); };
  job.on_done = [flv, rowIndex, &view](const RemuxOutcome& outcome) {
    if (outcome.error == RemuxError::kOk) {
      view.RemuxStateChanged(rowIndex, {RemuxState::kDone, flv, FileName(outcome.mp4_path), {}});
      return;
    }
    // A cancel is still reported as kFailed, but it is not counted.
    if (outcome.error != RemuxError::kCancelled) failures.fetch_add(1);
    view.RemuxStateChanged(rowIndex, {RemuxState::kFailed, flv, {}, FailureReason(outcome)});
  };
  Queue().Add(std::move(job));
}

void WaitForRemuxes() { Queue().WaitUntilIdle(); }

void StopRemuxes() { Queue().Stop(); }

int RemuxFailures() { return failures.load(); }

}  // namespace liverec
