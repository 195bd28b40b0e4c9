#pragma once
// The recording view of one room of the service (`liverec serve`): what the
// room's monitoring task does goes into the store and out as events. Each file
// is added to the recordings table when it starts and ended when it ends (its
// bytes, its media seconds (shell/flv_media_time.h), and why: the events' reason for
// the live's last file, the reconnect's cause for a file that a reconnect
// follows, "split" for a part that the next part follows); its size is written
// every few seconds while it grows, and its MP4 once remuxed. The room's state,
// what its checks learnt of it (title, room id) and when its lives began are
// written into its row. Every event object (shell/recording_events.h) is
// published with the room's id added: "recording" is then the file's id in the
// recordings table, left out while the room has written no file.
//
// Threads: the task calls it on its own thread (most calls under StateLock), the
// remux worker calls RemuxStateChanged, the supervisor reads it. Those calls
// only note what happened under mutex_ and post the store writes and the
// events to the ServiceWriter, which runs them in order on its thread; the
// fields marked "writer thread" are touched only there. The store, the writer
// and the counters must outlive the view, and the view every task and remux
// that reports to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/service_control.h"
#include "service/service_writer.h"
#include "shell/recording_events.h"
#include "shell/recording_view.h"
#include "store/store.h"

namespace liverec {

// The service's figures since it started (ServiceControl::Metrics).
// Threads: any; guarded by mutex_.
class ServiceCounters {
 public:
  void FileEnded(std::int64_t bytes);
  void Reconnect();
  void LiveFailed(const std::string& reason);
  // Fills bytesWritten (the ended files' bytes plus `growingBytes`), reconnects,
  // filesWritten and failures.
  void Fill(ServiceMetrics& metrics, std::int64_t growingBytes);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::int64_t endedBytes_ = 0;
  std::int64_t files_ = 0;
  std::int64_t reconnects_ = 0;
  std::map<std::string, std::int64_t> failures_;
};

class ServiceView : public RecordingView {
 public:
  using Publish = std::function<void(const std::string& json)>;

  // `link` is the room's share link (UTF-8, as stored).
  ServiceView(StoreId room, std::string link, Store& store, ServiceWriter& writer, ServiceCounters& counters,
              Publish publish);

  // A task of the room starts reporting here (true), or its start failed (false).
  void SetTaskRunning(bool running);
  // The task is about to be stopped because this node's lease on the room ran
  // out: its stop is reported as "lease lost".
  void MarkLeaseLost();
  StoreId room() const { return room_; }
  // No task reports here: none was started, or its last status came.
  bool Ended();
  // Ends in the store what its task left open (a file whose end or reason never
  // came), as stopped. For the end of the service, once the tasks have ended.
  void Close();
  // Writes the ends of files that the store failed to take (it was away), now
  // that it answers again.
  void WriteUnwrittenEnds();
  // The size of the file being written now; nullopt when none is.
  std::optional<std::int64_t> GrowingBytes();
  // The room is live and its task waits for a free recording slot.
  bool WaitingForSlot();

  void SetSubmitEnabled(bool) override {}
  int AddRow(RecordingRow row) override;
  void SetRowSize(int rowIndex, const std::string& sizeText) override;
  void SetRowStatus(int rowIndex, const TaskStatus& status) override;
  void FileStarted(int rowIndex, const RecordingFileStart& start) override;
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override;
  void FileEnded(int rowIndex, const FileName& file) override;
  void RemuxStateChanged(int rowIndex, const RemuxReport& report) override;
  void PlayFile(const FileName&) override {}
  void TaskFailed(TaskFailure) override {}

 private:
  using Clock = std::chrono::steady_clock;

  // A file that has ended, waiting for the status that says why.
  struct EndedFile {
    StoreId id = 0;
    std::string path;  // absolute
    std::int64_t endedMs = 0;
    std::int64_t bytes = 0;
  };

  void StartFileLocked(const FileName& file, const std::string& url, const RoomFacts& room);
  LiveTotals TotalsLocked() const;
  std::int64_t BytesLocked(const FileName& file) const;
  struct UnwrittenEnd {
    EndedFile file;
    std::string reason;
  };

  // Writer thread: the file's end in the store and the counters.
  void EndFile(const EndedFile& file, const std::string& reason);
  // Writer thread: the file's end in the store, kept for WriteUnwrittenEnds when
  // the store fails.
  void WriteEnd(const EndedFile& file, const std::string& reason);
  void WriteState(RoomState state);
  void Note(const StoreResult<bool>& result, const char* what);
  EventSubject Subject() const;

  // Immutable.
  const StoreId room_;
  const std::string link_;
  Store& store_;
  ServiceWriter& writer_;
  ServiceCounters& counters_;
  const Publish publish_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<FileName> liveFiles_;          // the current (or last) live's files
  Clock::time_point liveStart_;
  bool liveOver_ = true;                     // no live is being recorded
  std::optional<FileName> growing_;          // the file being written now
  std::map<std::string, std::int64_t> finalBytes_;  // the live's ended files' sizes
  bool ended_ = true;
  bool leaseLost_ = false;
  bool waitingForSlot_ = false;              // the task's last state was kWaitingForSlot
  bool endsToWrite_ = false;                 // unwrittenEnds_ holds some

  // Writer thread.
  std::optional<StoreId> current_;           // the current (or last) file's id
  std::string currentPath_;                  // ... and its absolute path
  std::map<std::string, StoreId> ids_;       // every file's id, by its name on disk
  std::optional<EndedFile> unexplained_;     // ended, its reason not yet known
  std::optional<RoomState> writtenState_;
  std::vector<UnwrittenEnd> unwrittenEnds_;
};

}  // namespace liverec
