#include "cli/headless.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "http/web_cancel.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "cli/command_line_view.h"
#include "shell/globals.h"
#include "cli/progress_report.h"
#include "cli/stop_signals.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "shell/submit.h"

namespace liverec {
namespace {

// Longest wait for a task to report whether its recording started: three web
// requests are already done by then, so this covers the connect (3 s), the
// handshake (3 s) and the wait for the stream's first bytes (5 s).
constexpr auto kStartOutcomeLimit = std::chrono::seconds(15);
// How often that wait looks at the stop request: a signal during a slow start ends
// the command at once (the shut-down then cuts the start short).
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);
// Longest wait for the tasks to return once recordings stop.
constexpr long long kTaskEndLimitMs = 10000;
constexpr auto kProgressInterval = std::chrono::seconds(1);

// The progress of the recordings: a line (on a terminal over the last one) or
// JSON events.
void PrintProgress(CommandLineView& view, std::chrono::steady_clock::duration runLength, OutputStyle style,
                   bool overwrite) {
  CommandLineView::Progress progress = view.CurrentProgress();
  if (progress.recordings.empty()) return;
  ProgressState state;
  state.recordings = std::move(progress.recordings);
  state.totals = std::move(progress.totals);
  state.runLength = runLength;
  state.numbered = view.RowCount() > 1;
  if (style == OutputStyle::kJson) {
    for (const std::string& line : ProgressJson(state)) std::printf("%s\n", line.c_str());
  } else {
    std::printf("%s%s%s", overwrite ? "\r" : "", ProgressText(state).c_str(), overwrite ? "  " : "\n");
  }
  std::fflush(stdout);
}

// Prints the paths of new files (a connection's, a part, an MP4) on lines of their
// own; on a terminal over the progress line, which follows them.
void PrintOutput(CommandLineView& view, bool overwrite) {
  for (const std::string& line : view.TakeOutput()) {
    std::printf(overwrite ? "\r%-72s\n" : "%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

ExitCode RunResolveCommand(const CommandLine& commandLine) {
  InstallStopSignals();
  const ResolveResult result = ResolveShareLink(commandLine.links.front());
  const Resolution resolution = JudgeResolution(result);
  if (resolution == Resolution::kLive) {
    // The address comes from the network: UTF-8 on the terminal, nothing in it
    // that could steer the terminal.
    std::printf("%s\n", EscapeControlCharacters(AnsiToUtf8(result.streamUrl)).c_str());
  } else if (resolution != Resolution::kCancelled) {
    ShowMessage(ResolutionMessageWithCause(resolution, result));
  }
  return ResolutionExitCode(resolution);
}

ExitCode RunRecordCommand(const CommandLine& commandLine) {
  using Clock = std::chrono::steady_clock;
  InstallStopSignals();
  // Without a window the lock exists from the start.
  StateLock = CreateLock();
  CreatePools(commandLine.maxRecordings);
  CommandLineView view(commandLine.output);
  SubmitOptions submit;
  submit.task.notice = FailureNotice::kMessageWithCause;
  submit.whenNotLive = commandLine.waitMode == WaitMode::kNone ? WhenNotLive::kTell : WhenNotLive::kWait;
  submit.task.wait = commandLine.waitMode;

  std::optional<ExitCode> firstFailure;
  int outcomes = 0;
  std::size_t failedStarts = 0;
  for (const std::string& link : commandLine.links) {
    if (StopRequested()) break;
    view.Submitting(link);
    const Resolution resolution = OnSubmitClick(link, view, submit);
    if (resolution == Resolution::kCancelled) break;
    if (resolution != Resolution::kLive && submit.whenNotLive == WhenNotLive::kTell) {
      view.LinkFailed(link, resolution);
      if (!firstFailure) firstFailure = ResolutionExitCode(resolution);
      continue;
    }
    ++outcomes;
    const auto startLimit = Clock::now() + kStartOutcomeLimit;
    bool started = false;
    while (!(started = view.WaitForOutcomes(outcomes, kStopCheckInterval)) && !StopRequested() &&
           Clock::now() < startLimit) {
    }
    if (!started && StopRequested()) break;
    if (!started) {
      // The task is still starting (a slow name lookup, say): say so, as a
      // failed start would.
      ShowMessage(TaskFailureMessage(TaskFailure::kStreamNotStarted));
      if (!firstFailure) firstFailure = ExitCode::kStreamNotStarted;
      break;
    }
    const auto failures = view.Failures();
    if (failures.size() > failedStarts) {
      failedStarts = failures.size();
      if (!firstFailure) firstFailure = FailureExitCode(failures.back());
    }
  }

  // Each file's path (or event) as it comes, and the progress every second once a
  // file has started, until every task has ended or a signal came. --duration
  // stops each recording once it has run that long since its first file.
  const bool overwrite = commandLine.output == OutputStyle::kText && isatty(STDOUT_FILENO) == 1;
  const auto limit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(commandLine.durationSeconds));
  std::optional<Clock::time_point> recordingSince;
  Clock::time_point nextProgress;
  for (;;) {
    PrintOutput(view, overwrite);
    if (!recordingSince && view.Recorded().files > 0) {
      recordingSince = Clock::now();
      nextProgress = *recordingSince;
    }
    if (commandLine.durationSeconds > 0) {
      for (const int taskId : view.RecordingsOlderThan(limit)) StopRecordingTask(taskId);
    }
    const bool stop = view.AllEnded() || StopRequested();
    // JSON gives no last progress: each recording's end event carries its totals.
    const bool showProgress = commandLine.output == OutputStyle::kText ||
                              (commandLine.output == OutputStyle::kJson && !stop);
    if (recordingSince && (Clock::now() >= nextProgress || stop)) {
      if (showProgress) PrintProgress(view, Clock::now() - *recordingSince, commandLine.output, overwrite);
      nextProgress += kProgressInterval;
    }
    if (stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (overwrite && recordingSince) std::printf("\n");

  const bool recorded = recordingSince.has_value();
  // A recording that died before the command stopped it has failed; one that the
  // server ended, or that the duration or a signal stopped, has not. A waiting
  // task that could never record says why.
  bool recordingFailed = false;
  std::optional<ExitCode> endFailure;
  for (const TaskEnd end : view.Ends()) {
    const std::optional<ExitCode> endCode = EndExitCode(end, recorded);
    recordingFailed = recordingFailed || endCode == ExitCode::kRecordingFailed;
    if (!endFailure) endFailure = endCode;
  }
  // Stopped before any link failed or any recording started: nothing was done.
  ExitCode code = firstFailure && (!recorded || commandLine.links.size() > 1) ? *firstFailure
                        : recordingFailed                                            ? ExitCode::kRecordingFailed
                        : !recorded && StopRequested()                               ? ExitCode::kInterrupted
                        : !recorded && endFailure                                    ? *endFailure
                                                                                     : ExitCode::kOk;
  StopRecordings();
  // A task checking its room stops at once instead of finishing its requests.
  SetWebRequestsCancelled(true);
  std::fflush(nullptr);
  if (!WaitForTaskThreads(kTaskEndLimitMs)) {
    // A task still starting would use the pools after they are released: end here.
    std::_Exit(static_cast<int>(code));
  }
  // The tasks have handed their last files to the remux: see them through.
  WaitForRemuxes();
  StopRemuxes();
  PrintOutput(view, false);
  if (code == ExitCode::kOk && RemuxFailures() > 0) code = ExitCode::kRemuxFailed;
  ReleasePools();
  return code;
}

}  // namespace liverec
