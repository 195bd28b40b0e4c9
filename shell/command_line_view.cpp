/*
 * Turns the recording tasks' callbacks into numbered lines on standard error and keeps what the
 * main thread reads back: paths for standard output, file totals, failures and live ends. Every
 * callback takes mutex_, updates rows_ and the shared lists, prints while it still holds the lock,
 * and notifies changed_. WaitForOutcomes waits on changed_. A row's liveFiles and liveStart cover
 * one live: the first file of a live starts its clock, and an end line clears them. A file's size
 * is taken when it completes; a file still being written is measured on each read.
 */
#include "shell/command_line_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

std::string Escaped(const std::string& utf8) { return EscapeControlCharacters(utf8); }

// "2 s", "31.2 s"
std::string SecondsText(std::chrono::milliseconds wait) {
  // Whole seconds print without a fraction: 2000 ms gives "2 s", 31200 ms gives "31.2 s".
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
  // Megabytes are bytes / 1048576, so 2390753 bytes print as "2.28 MB".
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
  // Only reached for a value outside the four listed cases, which prints an empty reason.
  return {};
}

}  // namespace

std::string ElapsedText(Clock::duration elapsed) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  // 3905 seconds give 3905/3600 = 1, 3905/60 % 60 = 5 and 3905 % 60 = 5, so "01:05:05".
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// Takes no lock: every caller already holds mutex_, which keeps each line whole. Rows are numbered
// from 1, so row 0 prints as [1].
void CommandLineView::Print(int rowIndex, const std::string& text) {
  std::fprintf(stderr, "liverec: [%d] %s\n", rowIndex + 1, text.c_str());
  std::fflush(stderr);
}

int CommandLineView::AddRow(RecordingRow row) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(rows_.size());
  rows_.push_back({row.shareLink, {}, Clock::now(), false});
  // A row can arrive with its file already open. The line names the share link, or the stream
  // address when the row has no link.
  if (!row.file.empty()) FileStartedLocked(index, row.file, row.shareLink.empty() ? row.address : row.shareLink);
  // Adding a row counts as one outcome for WaitForOutcomes, just as a failed start does.
  ++outcomes_;
  changed_.notify_all();
  return index;
}

void CommandLineView::FileStarted(int rowIndex, const RecordingFileStart& start) {
  std::lock_guard lock(mutex_);
  const Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  FileStartedLocked(rowIndex, start.file, row.shareLink.empty() ? start.address : row.shareLink);
}

void CommandLineView::FileStartedLocked(int rowIndex, const FileName& file, const std::string& link) {
  Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  // Only the first file of a live resets liveStart, so the elapsed time in the end line covers
  // every part of that live.
  if (row.liveFiles.empty()) row.liveStart = Clock::now();
  row.liveFiles.push_back(file);
  files_.push_back(file);
  output_.push_back(file.OnDisk());
  Print(rowIndex, "started " + Escaped(AnsiToUtf8(link)) + " -> " + Escaped(file.OnDisk()));
  changed_.notify_all();
}

void CommandLineView::PartStarted(int rowIndex, const FileName& finished, const FileName& next) {
  std::lock_guard lock(mutex_);
  // The finished part's size is stored now; the next part is listed for standard output without a
  // line of its own.
  NoteFileComplete(finished);
  rows_.at(static_cast<std::size_t>(rowIndex)).liveFiles.push_back(next);
  files_.push_back(next);
  output_.push_back(next.OnDisk());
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
      output_.push_back(report.mp4.OnDisk());
      break;
    case RemuxState::kFailed:
      Print(rowIndex, "remuxing " + Escaped(report.flv.OnDisk()) + " to MP4 failed: " + Escaped(report.reason) +
                          "; the FLV is kept");
      break;
  }
}

void CommandLineView::NoteFileComplete(const FileName& file) {
  // The size is stored when the file completes, so a remux that later deletes the FLV does not
  // change the totals. A negative FileSize result is counted as 0 bytes.
  finalBytes_[file.OnDisk()] = std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
}

long long CommandLineView::BytesOf(const FileName& file) const {
  const auto known = finalBytes_.find(file.OnDisk());
  // Files not yet complete are measured on disk at each call, so their count grows while they are
  // written.
  return known != finalBytes_.end() ? known->second : std::max<std::int64_t>(FileSize(file.OnDisk()), 0);
}

void CommandLineView::SetRowStatus(int rowIndex, const TaskStatus& status) {
  std::lock_guard lock(mutex_);
  Row& row = rows_.at(static_cast<std::size_t>(rowIndex));
  switch (status.state) {
    case TaskState::kRecording:
      break;
    case TaskState::kReconnecting:
      Print(rowIndex, "reconnecting (" + std::to_string(status.attempt) + ") after " + status.why + ", in " +
                          SecondsText(status.wait));
      break;
    case TaskState::kWaiting:
      Print(rowIndex, "waiting for the live (" + status.why + "), next check in " + SecondsText(status.wait));
      break;
    case TaskState::kEnded:
    case TaskState::kStopped:
    case TaskState::kFailed: {
      std::string reason(TaskEndText(status.end));
      if (!status.why.empty()) reason += "; last: " + status.why;
      long long bytes = 0;
      for (const FileName& file : row.liveFiles) bytes += BytesOf(file);
      // Ended, stopped and failed tasks all print one line: "failed" for kFailed and "ended" for
      // the other two. The line gives the end's text, the last reason and what this live recorded.
      Print(rowIndex, std::string(status.state == TaskState::kFailed ? "failed" : "ended") + " (" + reason +
                          "): " + RecordedText(row.liveFiles.size(), bytes, Clock::now() - row.liveStart));
      // The next live of a waiting task counts its own files.
      row.liveFiles.clear();
      ends_.push_back(status.end);
      break;
    }
  }
  // The last status marks the row ended whatever its state, which AllEnded counts.
  if (status.last) row.ended = true;
  changed_.notify_all();
}

void CommandLineView::TaskFailed(TaskFailure failure) {
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "liverec: failed: %s\n", std::string(FailureText(failure)).c_str());
  std::fflush(stderr);
  failures_.push_back(failure);
  // A failed start is also an outcome, so a caller that waits for N tasks wakes whether each one
  // added a row or failed.
  ++outcomes_;
  changed_.notify_all();
}

bool CommandLineView::WaitForOutcomes(int count, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  // Returns false when the limit passes before `count` outcomes have arrived.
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

std::vector<std::string> CommandLineView::TakeOutput() {
  std::lock_guard lock(mutex_);
  // Empties the list, so each path is handed out once.
  return std::exchange(output_, {});
}

bool CommandLineView::AllEnded() {
  std::lock_guard lock(mutex_);
  // Also true when no row has been added yet.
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
