#include "cli/command_line_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/json_line.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

std::string Escaped(const std::string& utf8) { return EscapeControlCharacters(utf8); }

// "2 s", "31.2 s"
std::string SecondsText(std::chrono::milliseconds wait) {
  char text[32];
  if (wait.count() % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(wait.count() / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(wait.count()) / 1000.0);
  }
  return text;
}

// "3 files, 2.28 MB, 00:01:05", or "nothing recorded".
std::string RecordedText(std::size_t files, long long bytes, Clock::duration length) {
  if (files == 0) return "nothing recorded";
  char text[96];
  std::snprintf(text, sizeof text, "%zu file%s, %.2f MB, ", files, files == 1 ? "" : "s",
                static_cast<double>(bytes) / 1048576.0);
  return text + ElapsedText(length);
}

std::string_view FailureText(TaskFailure failure) {
  switch (failure) {
    case TaskFailure::kPoolFull:
      return "all 50 slots are recording";
    case TaskFailure::kTlsLibrariesMissing:
      return "the TLS libraries are missing";
    case TaskFailure::kStreamNotStarted:
      return "the stream could not be started";
    case TaskFailure::kFolderNotWritable:
      return "no recording file can be written in the folder";
  }
  return {};
}

double Seconds(Clock::duration length) { return std::chrono::duration<double>(length).count(); }

double WaitSeconds(std::chrono::milliseconds wait) { return static_cast<double>(wait.count()) / 1000.0; }

}  // namespace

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
  files_.push_back(file);
  if (Json()) {
    output_.push_back(JsonLine("started")
                          .Integer("recording", rowIndex + 1)
                          .Text("link", AnsiToUtf8(link))
                          .Text("file", file.OnDisk())
                          .Text("url", AnsiToUtf8(url))
                          .Finish());
  } else {
    output_.push_back(file.OnDisk());
  }
  if (style_ == OutputStyle::kText) {
    Print(rowIndex, "started " + Escaped(AnsiToUtf8(link)) + " -> " + Escaped(file.OnDisk()));
  }
  changed_.notify_all();
}

void CommandLineView::PartStarted(int rowIndex, const FileName& finished, const FileName& next) {
  std::lock_guard lock(mutex_);
  NoteFileComplete(finished);
  rows_.at(static_cast<std::size_t>(rowIndex)).liveFiles.push_back(next);
  files_.push_back(next);
  output_.push_back(Json() ? JsonLine("part")
                                 .Integer("recording", rowIndex + 1)
                                 .Text("file", next.OnDisk())
                                 .Text("previous", finished.OnDisk())
                                 .Finish()
                           : next.OnDisk());
}

void CommandLineView::FileEnded(int, const FileName& file) {
  std::lock_guard lock(mutex_);
  NoteFileComplete(file);
}

void CommandLineView::RemuxStateChanged(int rowIndex, const RemuxReport& report) {
  std::lock_guard lock(mutex_);
  switch (report.state) {
    case RemuxState::kRunning:
      break;
    case RemuxState::kDone:
      output_.push_back(Json() ? JsonLine("remuxed")
                                     .Integer("recording", rowIndex + 1)
                                     .Text("file", report.flv.OnDisk())
                                     .Text("mp4", report.mp4.OnDisk())
                                     .Finish()
                               : report.mp4.OnDisk());
      break;
    case RemuxState::kFailed:
      if (Json()) {
        output_.push_back(JsonLine("remux_failed")
                              .Integer("recording", rowIndex + 1)
                              .Text("file", report.flv.OnDisk())
                              .Text("cause", report.reason)
                              .Finish());
        break;
      }
      Print(rowIndex, "remuxing " + Escaped(report.flv.OnDisk()) + " to MP4 failed: " + Escaped(report.reason) +
                          "; the FLV is kept");
      break;
  }
}

void CommandLineView::NoteFileComplete(const FileName& file) {
  finalBytes_[file.OnDisk()] = std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
}

long long CommandLineView::BytesOf(const FileName& file) const {
  const auto known = finalBytes_.find(file.OnDisk());
  return known != finalBytes_.end() ? known->second : std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
}

long long CommandLineView::LiveBytes(const Row& row) const {
  long long bytes = 0;
  for (const FileName& file : row.liveFiles) bytes += BytesOf(file);
  return bytes;
}

void CommandLineView::SetRowStatus(int rowIndex, const TaskStatus& status) {
  std::lock_guard lock(mutex_);
  Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  const int number = rowIndex + 1;
  switch (status.state) {
    case TaskState::kRecording:
      break;
    case TaskState::kReconnecting:
      if (Json()) {
        output_.push_back(JsonLine("reconnecting")
                              .Integer("recording", number)
                              .Integer("attempt", status.attempt)
                              .Text("cause", status.why)
                              .Number("wait_seconds", WaitSeconds(status.wait), 3)
                              .Finish());
      } else if (style_ == OutputStyle::kText) {
        Print(rowIndex, "reconnecting (" + std::to_string(status.attempt) + ") after " + status.why + ", in " +
                            SecondsText(status.wait));
      }
      break;
    case TaskState::kWaiting:
      if (Json()) {
        output_.push_back(JsonLine("waiting")
                              .Integer("recording", number)
                              .Text("link", AnsiToUtf8(row.shareLink))
                              .Text("cause", status.why)
                              .Number("wait_seconds", WaitSeconds(status.wait), 3)
                              .Finish());
      } else if (style_ == OutputStyle::kText) {
        Print(rowIndex, "waiting for the live (" + status.why + "), next check in " + SecondsText(status.wait));
      }
      break;
    case TaskState::kEnded:
    case TaskState::kStopped:
    case TaskState::kFailed: {
      std::string reason(TaskEndText(status.end));
      if (!status.why.empty()) reason += "; last: " + status.why;
      // A live that is over keeps its files for the last progress; a waiting
      // task's next live starts a recording of its own.
      const bool live = !row.liveFiles.empty() && !row.liveEnd;
      const long long bytes = live ? LiveBytes(row) : 0;
      const std::size_t files = live ? row.liveFiles.size() : 0;
      const Clock::duration length = live ? Clock::now() - row.liveStart : Clock::duration::zero();
      if (live) row.liveEnd = Clock::now();
      const bool failed = status.state == TaskState::kFailed;
      if (Json()) {
        JsonLine line(failed ? "failed" : "ended");
        line.Integer("recording", number).Text("link", AnsiToUtf8(row.shareLink));
        if (live) line.Text("file", row.liveFiles.back().OnDisk());
        line.Integer("files", static_cast<long long>(files)).Integer("bytes", bytes).Number("seconds", Seconds(length), 3);
        if (failed) {
          line.Text("cause", reason).Integer("exit_code", static_cast<int>(EndExitCode(status.end, live).value_or(
                                                              ExitCode::kRecordingFailed)));
        } else {
          line.Text("reason", reason);
        }
        output_.push_back(line.Finish());
      } else if (failed || style_ == OutputStyle::kText) {
        Print(rowIndex, std::string(failed ? "failed" : "ended") + " (" + reason + "): " +
                            RecordedText(files, bytes, length));
      }
      ends_.push_back(status.end);
      break;
    }
  }
  if (status.last) row.ended = true;
  changed_.notify_all();
}

void CommandLineView::TaskFailed(TaskFailure failure) {
  std::lock_guard lock(mutex_);
  if (Json()) {
    output_.push_back(JsonLine("failed")
                          .Text("link", AnsiToUtf8(submitting_))
                          .Text("cause", FailureText(failure))
                          .Integer("exit_code", static_cast<int>(FailureExitCode(failure)))
                          .Finish());
  } else {
    std::fprintf(stderr, "liverec: failed: %s\n", std::string(FailureText(failure)).c_str());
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

void CommandLineView::LinkFailed(const std::string& shareLink, Resolution resolution) {
  if (!Json()) return;  // the submit has shown its message
  std::lock_guard lock(mutex_);
  output_.push_back(JsonLine("failed")
                        .Text("link", AnsiToUtf8(shareLink))
                        .Text("cause", resolution == Resolution::kEnded ? "the live has ended" : "no pull URL")
                        .Integer("exit_code", static_cast<int>(ResolutionExitCode(resolution)))
                        .Finish());
}

bool CommandLineView::WaitForOutcomes(int count, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return outcomes_ >= count; });
}

CommandLineView::Totals CommandLineView::Recorded() {
  std::lock_guard lock(mutex_);
  Totals totals;
  totals.files = files_.size();
  for (const FileName& file : files_) totals.bytes += BytesOf(file);
  if (files_.size() == 1) totals.only = files_.front();
  return totals;
}

std::vector<CommandLineView::RecordingProgress> CommandLineView::Recordings() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const bool anyRunning =
      std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return !row.liveFiles.empty() && !row.liveEnd; });
  std::vector<RecordingProgress> recordings;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (row.liveFiles.empty() || (anyRunning && row.liveEnd)) continue;
    recordings.push_back({static_cast<int>(i) + 1, row.liveFiles.back(), row.liveFiles.size(), LiveBytes(row),
                          row.liveEnd.value_or(now) - row.liveStart});
  }
  return recordings;
}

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

std::vector<std::string> CommandLineView::TakeOutput() {
  std::lock_guard lock(mutex_);
  return std::exchange(output_, {});
}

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
