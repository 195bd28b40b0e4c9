/*
 * Collects the events of headless recording tasks, which arrive from other threads, under one
 * mutex, and turns them into output for the headless runner. Each row keeps the files, start time
 * and end of its current live. Events queue JSON event lines or plain file paths in output_ for
 * TakeOutput to drain, and print text status lines to standard error. The runner waits on the
 * condition variable changed_ for outcomes (added rows and start failures) and polls progress,
 * totals and the recordings that have run past a length limit. Sizes of finished files are cached
 * in finalBytes_; other files are read from disk at most once per query.
 */
#include "cli/command_line_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/recording_events.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

std::string Escaped(const std::string& utf8) { return EscapeControlCharacters(utf8); }

// "2 s", "31.2 s"
std::string SecondsText(std::chrono::milliseconds wait) {
  char text[32];
  // Whole seconds print without a fraction: 2000 ms gives "2 s" and 1500 ms gives "1.5 s".
  if (wait.count() % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(wait.count() / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(wait.count()) / 1000.0);
  }
  return text;
}

// "3 files, 2.28 MB, 00:01:05", or "nothing recorded".
std::string RecordedText(std::size_t files, long long bytes, Clock::duration length) {
  // The size is in units of 1048576 bytes, so 2,390,753 bytes prints as "2.28 MB".
  if (files == 0) return "nothing recorded";
  char text[96];
  std::snprintf(text, sizeof text, "%zu file%s, %.2f MB, ", files, files == 1 ? "" : "s",
                static_cast<double>(bytes) / 1048576.0);
  return text + ElapsedText(length);
}

// A recording's events are numbered by its row.
EventSubject Subject(int rowIndex) { return {rowIndex + 1, std::nullopt}; }

}  // namespace

// Hours are not wrapped at 24, so 65 s gives "00:01:05" and 3725 s gives "01:02:05".
std::string ElapsedText(Clock::duration elapsed) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

void CommandLineView::Print(int rowIndex, const std::string& text) {
  std::fprintf(stderr, "liverec: [%d] %s\n", rowIndex + 1, text.c_str());
  std::fflush(stderr);
}

// The returned index is the rowIndex of all later calls for this task. A row that already has a
// file counts as a started live at once, shown by its address when it has no share link. Each
// added row is one outcome for WaitForOutcomes.
int CommandLineView::AddRow(RecordingRow row) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(rows_.size());
  Row added;
  added.shareLink = row.shareLink;
  added.taskId = row.taskId;
  rows_.push_back(std::move(added));
  if (!row.file.empty()) {
    FileStartedLocked(index, row.file, row.shareLink.empty() ? row.address : row.shareLink, row.address);
  }
  ++outcomes_;
  changed_.notify_all();
  return index;
}

void CommandLineView::FileStarted(int rowIndex, const RecordingFileStart& start) {
  std::lock_guard lock(mutex_);
  const Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  FileStartedLocked(rowIndex, start.file, row.shareLink.empty() ? start.address : row.shareLink, start.address);
}

// The caller must hold mutex_.
void CommandLineView::FileStartedLocked(int rowIndex, const FileName& file, const std::string& link,
                                        const std::string& url) {
  Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  // The first file of a live starts its recording; a reconnect's goes on with it.
  if (row.liveFiles.empty() || row.liveEnd) {
    row.liveFiles.clear();
    row.liveStart = Clock::now();
    row.liveEnd.reset();
    row.stopAsked = false;
  }
  row.liveFiles.push_back(file);
  // files_ holds every file of every row, for the totals of Recorded.
  files_.push_back(file);
  if (Json()) {
    output_.push_back(StartedEvent(Subject(rowIndex), AnsiToUtf8(link), file, AnsiToUtf8(url)));
  } else {
    output_.push_back(file.OnDisk());
  }
  // Only the text style prints the status line; other non-JSON styles get just the path in
  // output_.
  if (style_ == OutputStyle::kText) {
    Print(rowIndex, "started " + Escaped(AnsiToUtf8(link)) + " -> " + Escaped(file.OnDisk()));
  }
  changed_.notify_all();
}

// A split freezes the finished part's size and adds the next part to the same live. No status line
// is printed.
void CommandLineView::PartStarted(int rowIndex, const FileName& finished, const FileName& next) {
  std::lock_guard lock(mutex_);
  NoteFileComplete(finished);
  rows_.at(static_cast<std::size_t>(rowIndex)).liveFiles.push_back(next);
  files_.push_back(next);
  output_.push_back(Json() ? PartEvent(Subject(rowIndex), next, finished) : next.OnDisk());
}

void CommandLineView::FileEnded(int, const FileName& file) {
  std::lock_guard lock(mutex_);
  NoteFileComplete(file);
}

// A failed remux is printed even when the style is not text, unless the output is JSON.
void CommandLineView::RemuxStateChanged(int rowIndex, const RemuxReport& report) {
  std::lock_guard lock(mutex_);
  switch (report.state) {
    case RemuxState::kRunning:
      break;
    case RemuxState::kDone:
      output_.push_back(Json() ? RemuxEvent(Subject(rowIndex), report) : report.mp4.OnDisk());
      break;
    case RemuxState::kFailed:
      if (Json()) {
        output_.push_back(RemuxEvent(Subject(rowIndex), report));
        break;
      }
      Print(rowIndex, "remuxing " + Escaped(report.flv.OnDisk()) + " to MP4 failed: " + Escaped(report.reason) +
                          "; the FLV is kept");
      break;
  }
}

// The size is frozen here, so later totals do not read the file again. A negative FileSize result
// counts as 0.
void CommandLineView::NoteFileComplete(const FileName& file) {
  finalBytes_[file.OnDisk()] = std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
}

// Sizes read from disk go into `read`, so one query reads each unfinished file at most once.
// try_emplace tells whether this file was seen before.
long long CommandLineView::BytesOf(const FileName& file, SizesRead& read) const {
  const auto known = finalBytes_.find(file.OnDisk());
  if (known != finalBytes_.end()) return known->second;
  const auto [size, added] = read.try_emplace(file.OnDisk(), 0);
  if (added) size->second = std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
  return size->second;
}

long long CommandLineView::LiveBytes(const Row& row, SizesRead& read) const {
  long long bytes = 0;
  for (const FileName& file : row.liveFiles) bytes += BytesOf(file, read);
  return bytes;
}

// Reconnecting, waiting and slot messages print only in the text style. An ended or stopped live
// prints only in the text style. A failed live prints in every non-JSON style.
void CommandLineView::SetRowStatus(int rowIndex, const TaskStatus& status) {
  std::lock_guard lock(mutex_);
  Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  switch (status.state) {
    case TaskState::kRecording:
      break;
    case TaskState::kReconnecting:
      if (Json()) {
        output_.push_back(ReconnectingEvent(Subject(rowIndex), status));
      } else if (style_ == OutputStyle::kText) {
        Print(rowIndex, "reconnecting (" + std::to_string(status.attempt) + ") after " + status.why + ", in " +
                            SecondsText(status.wait));
      }
      break;
    case TaskState::kWaiting:
      if (Json()) {
        output_.push_back(WaitingEvent(Subject(rowIndex), AnsiToUtf8(row.shareLink), status));
      } else if (style_ == OutputStyle::kText) {
        Print(rowIndex, "waiting for the live (" + status.why + "), next check in " + SecondsText(status.wait));
      }
      break;
    case TaskState::kWaitingForSlot:
      if (Json()) {
        output_.push_back(WaitingForSlotEvent(Subject(rowIndex), AnsiToUtf8(row.shareLink), status));
      } else if (style_ == OutputStyle::kText) {
        Print(rowIndex, "live, waiting for a free slot (" + status.why + ")");
      }
      break;
    case TaskState::kEnded:
    case TaskState::kStopped:
    case TaskState::kFailed: {
      const std::string reason = LiveEndReason(status);
      // A live that is over keeps its files for the last progress; a waiting
      // task's next live starts a recording of its own.
      const bool live = !row.liveFiles.empty() && !row.liveEnd;
      SizesRead read;
      const long long bytes = live ? LiveBytes(row, read) : 0;
      const std::size_t files = live ? row.liveFiles.size() : 0;
      const Clock::duration length = live ? Clock::now() - row.liveStart : Clock::duration::zero();
      // With liveEnd set, progress keeps this live's frozen length, and the next FileStarted
      // starts a new recording.
      if (live) row.liveEnd = Clock::now();
      const bool failed = status.state == TaskState::kFailed;
      if (Json()) {
        LiveTotals totals;
        if (live) totals.lastFile = row.liveFiles.back();
        totals.files = files;
        totals.bytes = bytes;
        totals.length = length;
        output_.push_back(LiveEndEvent(
            Subject(rowIndex), AnsiToUtf8(row.shareLink), status, totals,
            static_cast<int>(EndExitCode(status.end, live).value_or(ExitCode::kRecordingFailed))));
      } else if (failed || style_ == OutputStyle::kText) {
        Print(rowIndex, std::string(failed ? "failed" : "ended") + " (" + reason + "): " +
                            RecordedText(files, bytes, length));
      }
      ends_.push_back(status.end);
      break;
    }
  }
  // Only an update marked last ends the row for AllEnded. An end without it leaves the row able to
  // record another live.
  if (status.last) row.ended = true;
  changed_.notify_all();
}

// The JSON event names the link from the last Submitting call, so Submitting must come before the
// submit that can fail. A failure counts as one outcome, like an added row.
void CommandLineView::TaskFailed(TaskFailure failure) {
  std::lock_guard lock(mutex_);
  if (Json()) {
    output_.push_back(
        StartFailedEvent(AnsiToUtf8(submitting_), failure, static_cast<int>(FailureExitCode(failure))));
  } else {
    std::fprintf(stderr, "liverec: failed: %s\n", std::string(TaskFailureText(failure)).c_str());
    std::fflush(stderr);
  }
  failures_.push_back(failure);
  ++outcomes_;
  changed_.notify_all();
}

void CommandLineView::Submitting(const std::string& shareLink) {
  std::lock_guard lock(mutex_);
  submitting_ = shareLink;
}

// A link failure is not an outcome, so WaitForOutcomes does not count it.
void CommandLineView::LinkFailed(const std::string& shareLink, Resolution resolution) {
  if (!Json()) return;  // the submit has shown its message
  std::lock_guard lock(mutex_);
  output_.push_back(
      LinkFailedEvent(AnsiToUtf8(shareLink), resolution, static_cast<int>(ResolutionExitCode(resolution))));
}

// Returns false when the limit passes before `count` outcomes. The predicate is checked again on
// each notify.
bool CommandLineView::WaitForOutcomes(int count, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return outcomes_ >= count; });
}

CommandLineView::Totals CommandLineView::Recorded() {
  std::lock_guard lock(mutex_);
  SizesRead read;
  return RecordedLocked(read);
}

CommandLineView::Totals CommandLineView::RecordedLocked(SizesRead& read) const {
  Totals totals;
  totals.files = files_.size();
  for (const FileName& file : files_) totals.bytes += BytesOf(file, read);
  // only is set just when exactly one file was recorded.
  if (files_.size() == 1) totals.only = files_.front();
  return totals;
}

// While any row is mid-live, only running rows are listed. Once none are running, the ended lives
// are listed with their frozen lengths. Rows without files are skipped. Entries are numbered from
// 1, like the printed rows.
CommandLineView::Progress CommandLineView::CurrentProgress() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const bool anyRunning =
      std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return !row.liveFiles.empty() && !row.liveEnd; });
  SizesRead read;
  Progress progress;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (row.liveFiles.empty() || (anyRunning && row.liveEnd)) continue;
    progress.recordings.push_back({static_cast<int>(i) + 1, row.liveFiles.back(), row.liveFiles.size(),
                                   LiveBytes(row, read), row.liveEnd.value_or(now) - row.liveStart});
  }
  progress.totals = RecordedLocked(read);
  return progress;
}

// Returns task ids, not row indices. stopAsked makes each live come back at most once, until
// FileStartedLocked starts a new one.
std::vector<int> CommandLineView::RecordingsOlderThan(Clock::duration limit) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  std::vector<int> due;
  for (Row& row : rows_) {
    if (row.liveFiles.empty() || row.liveEnd || row.stopAsked || now - row.liveStart < limit) continue;
    row.stopAsked = true;
    due.push_back(row.taskId);
  }
  return due;
}

std::size_t CommandLineView::RowCount() {
  std::lock_guard lock(mutex_);
  return rows_.size();
}

// Leaves the queue empty, so each line is handed out once.
std::vector<std::string> CommandLineView::TakeOutput() {
  std::lock_guard lock(mutex_);
  return std::exchange(output_, {});
}

// True also when no row has been added.
bool CommandLineView::AllEnded() {
  std::lock_guard lock(mutex_);
  return std::all_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.ended; });
}

std::vector<TaskFailure> CommandLineView::Failures() {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<TaskEnd> CommandLineView::Ends() {
  std::lock_guard lock(mutex_);
  return ends_;
}

}  // namespace liverec
