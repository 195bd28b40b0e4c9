#pragma once
// The recording tasks' view for the command line (`liverec record`). Each thing a
// task does becomes one line on standard error, UTF-8 with the control characters
// of network text escaped, numbered by the task's row (as the window's ID column
// would number it):
//
//   liverec: [1] started https://host/s/room/ -> /rec/1700000000000.flv
//   liverec: [1] reconnecting (2) after connection failed, in 2 s
//   liverec: [1] waiting for the live (the live has ended), next check in 31.2 s
//   liverec: [1] ended (the live has ended): 3 files, 2.28 MB, 00:01:05
//   liverec: [1] failed (the file could not be written): 1 file, 2.28 MB, 00:00:12
//
// The main thread asks it what to print on standard output (the path of each new
// file: a connection's, a split recording's next part, an MP4 made by the remux),
// how much has been recorded, and whether every task has ended. A remux that
// failed is a line on standard error.
//
//   liverec: [1] remuxing /rec/1700000000000.flv to MP4 failed: ...; the FLV is kept
//
// With OutputStyle::kJson the events are JSON objects for standard output instead
// (README.md lists them); with kQuiet only the paths and the failures are written.
//
// A recording is a row's live: from its first file (reconnects and parts
// included) to its end. A waiting task's every live is a recording of its own.
//
// Threads: the tasks call it on their own threads, the main thread reads it; every
// field is guarded by mutex_, and each line is written whole under it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "shell/recording_view.h"
#include "cli/settings.h"

namespace liverec {

class CommandLineView : public RecordingView {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CommandLineView(OutputStyle style = OutputStyle::kText) : style_(style) {}

  void SetSubmitEnabled(bool) override {}
  int AddRow(RecordingRow row) override;
  // The progress line reads the files' sizes itself.
  void SetRowSize(int, const std::string&) override {}
  bool ShowsGrowingSize() const override { return false; }
  void SetRowStatus(int rowIndex, const TaskStatus& status) override;
  void FileStarted(int rowIndex, const RecordingFileStart& start) override;
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override;
  void FileEnded(int rowIndex, const FileName& file) override;
  void RemuxStateChanged(int rowIndex, const RemuxReport& report) override;
  void PlayFile(const FileName&) override {}
  void TaskFailed(TaskFailure failure) override;

  // The share link (code page 936) submitted next: a first start that fails is
  // told with it.
  void Submitting(const std::string& shareLink);
  // A link that started nothing: its resolution's outcome, as a JSON event.
  void LinkFailed(const std::string& shareLink, Resolution resolution);

  // Waits until `count` tasks have added their row or failed, or the limit.
  bool WaitForOutcomes(int count, Clock::duration limit);
  // What has been recorded so far: how many files, how many bytes (a complete
  // file counts its size when it was completed, which a remux that deletes it
  // does not change), and the file when there is just one.
  struct Totals {
    std::size_t files = 0;
    long long bytes = 0;
    FileName only;
  };
  Totals Recorded();

  // One recording's progress.
  struct RecordingProgress {
    int number = 0;  // the row's number, from 1
    FileName file;   // its current (or last) file
    std::size_t files = 0;
    long long bytes = 0;
    Clock::duration length{};  // since its first file began, until now or its end
  };
  // The recordings that run now (when none does, every one the run has made) and
  // what has been recorded (as Recorded), at one moment: each growing file's size
  // is read once for both.
  struct Progress {
    std::vector<RecordingProgress> recordings;
    Totals totals;
  };
  Progress CurrentProgress();
  // The task ids of the recordings that have run for `limit` since their first
  // file began, each once: --duration stops them.
  std::vector<int> RecordingsOlderThan(Clock::duration limit);
  // The number of rows (links that started a task).
  std::size_t RowCount();

  // The lines for standard output since the last call (UTF-8).
  std::vector<std::string> TakeOutput();
  // True when every task that added a row has ended.
  bool AllEnded();
  // The first starts that failed, in order.
  std::vector<TaskFailure> Failures();
  // How the tasks' lives ended, in order (a waiting task's every live).
  std::vector<TaskEnd> Ends();

 private:
  struct Row {
    std::string shareLink;                          // code page 936
    int taskId = 0;
    std::vector<FileName> liveFiles;                // the current (or last) live's files
    Clock::time_point liveStart;                    // its first file's start
    std::optional<Clock::time_point> liveEnd;       // set when that live has ended
    bool stopAsked = false;                         // RecordingsOlderThan named it
    bool ended = false;                             // the task has ended
  };

  void FileStartedLocked(int rowIndex, const FileName& file, const std::string& link, const std::string& url);
  // The sizes of the growing files read during one look at them, by name on disk.
  using SizesRead = std::map<std::string, long long>;

  void NoteFileComplete(const FileName& file);
  long long BytesOf(const FileName& file, SizesRead& read) const;
  long long LiveBytes(const Row& row, SizesRead& read) const;
  Totals RecordedLocked(SizesRead& read) const;
  void Print(int rowIndex, const std::string& text);
  bool Json() const { return style_ == OutputStyle::kJson; }

  const OutputStyle style_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<Row> rows_;
  std::vector<FileName> files_;                    // every FLV file, in order
  std::map<std::string, long long> finalBytes_;    // complete files' sizes, by name on disk
  std::vector<std::string> output_;
  std::vector<TaskFailure> failures_;
  std::vector<TaskEnd> ends_;
  std::string submitting_;                         // code page 936
  int outcomes_ = 0;
};

// hh:mm:ss
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

}  // namespace liverec
