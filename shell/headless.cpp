#include "shell/headless.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "http/web_cancel.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "shell/file_size.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "shell/submit.h"

namespace liverec {
namespace {

// Longest wait for a task to report whether its recording started: three web
// requests are already done by then, so this covers the connect (3 s), the
// handshake (3 s) and the wait for the stream's first bytes (5 s).
constexpr auto kStartOutcomeLimit = std::chrono::seconds(15);
// Longest wait for the tasks to return once recordings stop.
constexpr long long kTaskEndLimitMs = 10000;
constexpr auto kProgressInterval = std::chrono::seconds(1);

// SIGINT and SIGTERM set the web requests' cancel flag: a resolution in progress
// ends at once, and the flag is the commands' stop request from then on.
extern "C" void OnStopSignal(int) { SetWebRequestsCancelled(true); }

bool StopRequested() { return WebRequestsCancelled(); }

ExitCode FailureExitCode(TaskFailure failure) {
  switch (failure) {
    case TaskFailure::kTlsLibrariesMissing:
      return ExitCode::kTlsLibrariesMissing;
    case TaskFailure::kPoolFull:
    case TaskFailure::kStreamNotStarted:
      return ExitCode::kStreamNotStarted;
    case TaskFailure::kFolderNotWritable:
      return ExitCode::kFolderNotWritable;
  }
  return ExitCode::kStreamNotStarted;
}

ExitCode ResolutionExitCode(Resolution resolution) {
  switch (resolution) {
    case Resolution::kLive:
      return ExitCode::kOk;
    case Resolution::kEnded:
      return ExitCode::kLiveEnded;
    case Resolution::kNoStreamUrl:
      return ExitCode::kNoStreamUrl;
    case Resolution::kCancelled:
      return ExitCode::kInterrupted;
  }
  return ExitCode::kOk;
}

// The recording tasks' view for the command line: it keeps what the tasks report
// for the main thread, which prints it. Any thread; guarded by mutex_.
class CommandLineView : public RecordingView {
 public:
  struct Recording {
    FileName file;  // printed and measured by its name on disk; a split recording's current part
    std::optional<RecordingEnd> end;  // why it ended, once it has
    int parts = 1;
    std::int64_t finishedBytes = 0;  // the sizes of the parts before `file` as they were completed
  };
  // A line for the main thread to print.
  struct News {
    bool error = false;  // standard error; else standard output
    std::string line;    // UTF-8
  };

  void SetSubmitEnabled(bool) override {}
  int AddRow(RecordingRow row) override {
    std::lock_guard<std::mutex> lock(mutex_);
    recordings_.push_back({row.file, std::nullopt});
    ++outcomes_;
    changed_.notify_all();
    return static_cast<int>(recordings_.size()) - 1;
  }
  void SetRowSize(int, const std::string&) override {}
  void PlayFile(const FileName&) override {}
  void StreamEnded(int rowIndex, const FileName&, RecordingEnd end) override {
    std::lock_guard<std::mutex> lock(mutex_);
    recordings_[rowIndex].end = end;
    changed_.notify_all();
  }
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override {
    const std::int64_t finishedBytes = std::max<std::int64_t>(FileSize(finished.OnDisk()), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    Recording& recording = recordings_[rowIndex];
    recording.finishedBytes += finishedBytes;
    recording.file = next;
    ++recording.parts;
    news_.push_back({false, next.OnDisk()});
  }
  void RemuxStateChanged(int, const RemuxReport& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report.state == RemuxState::kDone) news_.push_back({false, report.mp4.OnDisk()});
    if (report.state == RemuxState::kFailed) {
      news_.push_back({true, "liverec: remuxing " + report.flv.OnDisk() + " to MP4 failed: " + report.reason +
                                 "; the FLV is kept"});
    }
  }
  void TaskFailed(TaskFailure failure) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(failure);
    ++outcomes_;
    changed_.notify_all();
  }

  // Waits until `count` tasks have reported their start or failure, or the limit.
  bool WaitForOutcomes(int count, std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return outcomes_ >= count; });
  }
  std::vector<Recording> Recordings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordings_;
  }
  std::vector<TaskFailure> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  std::vector<News> TakeNews() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(news_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recording> recordings_;
  std::vector<TaskFailure> failures_;
  std::vector<News> news_;
  int outcomes_ = 0;
};

// Prints the paths of new parts and MP4s and the failures of remuxes; on a
// terminal, below the progress line that the next one overwrites.
void PrintNews(CommandLineView& view, bool belowProgress) {
  const std::vector<CommandLineView::News> news = view.TakeNews();
  if (news.empty()) return;
  if (belowProgress) std::printf("\n");
  for (const CommandLineView::News& item : news) {
    std::fprintf(item.error ? stderr : stdout, "%s\n", EscapeControlCharacters(item.line).c_str());
  }
  std::fflush(nullptr);
}

std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

// One progress line: size, elapsed time and the average bitrate so far.
void PrintProgress(const std::vector<CommandLineView::Recording>& recordings,
                   std::chrono::steady_clock::duration elapsed, bool overwrite) {
  long long bytes = 0;
  for (const auto& recording : recordings) {
    bytes += recording.finishedBytes + std::max<std::int64_t>(FileSize(recording.file.OnDisk()), 0);
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // The first second holds the stream's start-up burst; its rate means nothing yet.
  const double kbitPerSecond = seconds >= 1 ? bytes * 8.0 / 1000.0 / seconds : 0.0;
  std::string size;
  if (recordings.size() == 1 && recordings.front().parts == 1) {
    size = AnsiToUtf8(FileSizeText(recordings.front().file, true));
  } else {
    int files = 0;
    for (const auto& recording : recordings) files += recording.parts;
    char text[64];
    std::snprintf(text, sizeof text, "%d files, %.2f MB", files, bytes / 1048576.0);
    size = text;
  }
  std::printf("%ssize %s  elapsed %s  bitrate %.0f kbit/s%s", overwrite ? "\r" : "", size.c_str(),
              ElapsedText(elapsed).c_str(), kbitPerSecond, overwrite ? "  " : "\n");
  std::fflush(stdout);
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  CreatePools();
  CommandLineView view;

  std::optional<ExitCode> firstFailure;
  int started = 0;
  int outcomes = 0;
  Clock::time_point recordingSince;
  for (const std::string& link : commandLine.links) {
    if (StopRequested()) break;
    const Resolution resolution = OnSubmitClick(link, view, FailureNotice::kMessageWithCause);
    if (resolution == Resolution::kCancelled) break;
    if (resolution != Resolution::kLive) {
      if (!firstFailure) firstFailure = ResolutionExitCode(resolution);
      continue;
    }
    ++outcomes;
    if (!view.WaitForOutcomes(outcomes, kStartOutcomeLimit)) {
      // The task is still starting (a slow name lookup, say): say so, as a
      // failed start would.
      ShowMessage(TaskFailureMessage(TaskFailure::kStreamNotStarted));
      if (!firstFailure) firstFailure = ExitCode::kStreamNotStarted;
      break;
    }
    const auto recordings = view.Recordings();
    if (static_cast<int>(recordings.size()) > started) {
      if (started == 0) recordingSince = Clock::now();
      std::printf("%s\n", recordings.back().file.OnDisk().c_str());
      std::fflush(stdout);
      ++started;
    } else if (!firstFailure) {
      firstFailure = FailureExitCode(view.Failures().back());
    }
  }

  if (started > 0) {
    const bool overwrite = isatty(STDOUT_FILENO) == 1;
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(commandLine.durationSeconds));
    auto nextProgress = Clock::now();
    bool progressShown = false;
    for (;;) {
      PrintNews(view, overwrite && progressShown);
      const auto recordings = view.Recordings();
      bool allEnded = true;
      for (const auto& recording : recordings) allEnded = allEnded && recording.end.has_value();
      const auto elapsed = Clock::now() - recordingSince;
      const bool timeUp = commandLine.durationSeconds > 0 && elapsed >= limit;
      if (Clock::now() >= nextProgress || allEnded || timeUp || StopRequested()) {
        PrintProgress(recordings, elapsed, overwrite);
        progressShown = true;
        nextProgress += kProgressInterval;
      }
      if (allEnded || timeUp || StopRequested()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (overwrite) std::printf("\n");
  }

  // A recording that died before the command stopped it has failed; one that the
  // server ended, or that the duration or a signal stopped, has not.
  bool recordingFailed = false;
  for (const auto& recording : view.Recordings()) {
    recordingFailed = recordingFailed || (recording.end && RecordingEndIsFailure(*recording.end));
  }
  // Stopped before any link failed or any recording started: nothing was done.
  ExitCode code = firstFailure && (started == 0 || commandLine.links.size() > 1) ? *firstFailure
                  : recordingFailed                                             ? ExitCode::kRecordingFailed
                  : started == 0 && StopRequested()                             ? ExitCode::kInterrupted
                                                                                : ExitCode::kOk;
  StopRecordings();
  std::fflush(nullptr);
  if (!WaitForTaskThreads(kTaskEndLimitMs)) {
    // A task still starting would use the pools after they are released: end here.
    std::_Exit(static_cast<int>(code));
  }
  // The tasks have handed their last files to the remux: see them through.
  WaitForRemuxes();
  StopRemuxes();
  PrintNews(view, false);
  if (code == ExitCode::kOk && RemuxFailures() > 0) code = ExitCode::kRemuxFailed;
  ReleasePools();
  return code;
}

}  // namespace liverec
