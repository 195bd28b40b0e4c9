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
// The main thread asks it which files to print on standard output and whether
// every task has ended.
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
  void FileEnded(int rowIndex, const FileName& file) override;
  void PlayFile(const FileName&) override {}
  void TaskFailed(TaskFailure failure) override;

  // Waits until `count` tasks have added their row or failed, or the limit.
  bool WaitForOutcomes(int count, std::chrono::steady_clock::duration limit);
  // Every file recorded so far, in the order they were started.
  std::vector<FileName> Files();
  // The files started since the last call.
  std::vector<FileName> TakeNewFiles();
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
  void Print(int rowIndex, const std::string& text);

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<Row> rows_;
  std::vector<FileName> files_;
  std::size_t printedFiles_ = 0;
  std::vector<TaskFailure> failures_;
  std::vector<TaskEnd> ends_;
  int outcomes_ = 0;
};

// hh:mm:ss
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

}  // namespace liverec
