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
// Threads: the tasks call it on their own threads, the main thread reads it; every
// field is guarded by mutex_, and each line is written whole under it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/recording_view.h"

namespace liverec {

class CommandLineView : public RecordingView {
 public:
  void SetSubmitEnabled(bool) override {}
  int AddRow(RecordingRow row) override;
  void SetRowSize(int, const std::string&) override {}
  void SetRowStatus(int rowIndex, const TaskStatus& status) override;
  void FileStarted(int rowIndex, const RecordingFileStart& start) override;
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override;
  void FileEnded(int rowIndex, const FileName& file) override;
  void RemuxStateChanged(int rowIndex, const RemuxReport& report) override;
  void PlayFile(const FileName&) override {}
  void TaskFailed(TaskFailure failure) override;

  // Waits until `count` tasks have added their row or failed, or the limit.
  bool WaitForOutcomes(int count, std::chrono::steady_clock::duration limit);
  // What has been recorded so far: how many files, how many bytes (a complete
  // file counts its size when it was completed, which a remux that deletes it
  // does not change), and the file when there is just one.
  struct Totals {
    std::size_t files = 0;
    long long bytes = 0;
    FileName only;
  };
  Totals Recorded();
  // The lines for standard output since the last call (UTF-8, as on disk).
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
    std::vector<FileName> liveFiles;                // the current live's files
    std::chrono::steady_clock::time_point liveStart;
    bool ended = false;
  };

  void FileStartedLocked(int rowIndex, const FileName& file, const std::string& link);
  void NoteFileComplete(const FileName& file);
  long long BytesOf(const FileName& file) const;
  void Print(int rowIndex, const std::string& text);

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<Row> rows_;
  std::vector<FileName> files_;                    // every FLV file, in order
  std::map<std::string, long long> finalBytes_;    // complete files' sizes, by name on disk
  std::vector<std::string> output_;
  std::vector<TaskFailure> failures_;
  std::vector<TaskEnd> ends_;
  int outcomes_ = 0;
};

// hh:mm:ss
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

}  // namespace liverec
