/*
 * Turns a recording task's reports into store writes and events for one room, and keeps
 * service-wide counters for metrics. Task threads call the report methods, which update in-memory
 * state under mutex_ and post closures to the shared ServiceWriter. The closures own current_,
 * currentPath_, unexplained_, ids_, unwrittenEnds_ and writtenState_, which only they touch. An
 * ended file's end is held in unexplained_ until a later status or Close gives its reason. Ends
 * the store refuses are queued and retried by WriteUnwrittenEnds when the supervisor next reads
 * the store.
 */
#include "service/service_view.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/flv_media_time.h"

namespace liverec {
namespace {

// Why a part ended: the next part goes on with the recording.
constexpr char kSplitReason[] = "split";
// Why a file that its task left open is ended at the service's end.
constexpr char kStoppedReason[] = "stopped";

// Wall-clock milliseconds since the epoch, the timestamps written to the store.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The recordings table names every file by its absolute path.
std::string AbsolutePath(const FileName& file) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(file.OnDisk(), error);
  // If the absolute path cannot be made, the path is used as given. lexically_normal drops "." and
  // ".." parts, so "rec/./a.flv" becomes "<cwd>/rec/a.flv".
  return error ? file.OnDisk() : path.lexically_normal().string();
}

// A negative size from FileSize is reported as 0.
std::int64_t SizeOf(const FileName& file) { return std::max<std::int64_t>(FileSize(file.OnDisk()), 0); }

// A monitored room whose live ended waits for the next one.
RoomState RoomStateOf(TaskState state) {
  switch (state) {
    case TaskState::kRecording:
      return RoomState::kRecording;
    case TaskState::kReconnecting:
      return RoomState::kReconnecting;
    case TaskState::kWaiting:
    case TaskState::kEnded:
      return RoomState::kWaiting;
    case TaskState::kWaitingForSlot:
      return RoomState::kWaitingForSlot;
    case TaskState::kStopped:
      return RoomState::kStopped;
    case TaskState::kFailed:
      return RoomState::kFailed;
  }
  // Reached only for a value outside the enumerators.
  return RoomState::kWaiting;
}

}  // namespace

void ServiceCounters::FileEnded(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  endedBytes_ += bytes;
  ++files_;
}

void ServiceCounters::Reconnect() {
  std::lock_guard lock(mutex_);
  ++reconnects_;
}

void ServiceCounters::LiveFailed(const std::string& reason) {
  std::lock_guard lock(mutex_);
  ++failures_[reason];
}

void ServiceCounters::Fill(ServiceMetrics& metrics, std::int64_t growingBytes) {
  std::lock_guard lock(mutex_);
  // bytesWritten covers ended files plus the growing ones: 10 MB ended and 2 MB growing give 12
  // MB.
  metrics.bytesWritten = endedBytes_ + growingBytes;
  metrics.filesWritten = files_;
  metrics.reconnects = reconnects_;
  metrics.failures = failures_;
}

ServiceView::ServiceView(StoreId room, std::string link, Store& store, ServiceWriter& writer,
                         ServiceCounters& counters, Publish publish)
    : room_(room),
      link_(std::move(link)),
      store_(store),
      writer_(writer),
      counters_(counters),
      publish_(std::move(publish)) {}

void ServiceView::SetTaskRunning(bool running) {
  std::lock_guard lock(mutex_);
  // ended_ is the inverse of running. SetRowStatus also sets it when a status is the last one.
  ended_ = !running;
}

void ServiceView::MarkLeaseLost() {
  std::lock_guard lock(mutex_);
  leaseLost_ = true;
}

bool ServiceView::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<std::int64_t> ServiceView::GrowingBytes() {
  std::lock_guard lock(mutex_);
  if (!growing_) return std::nullopt;
  return SizeOf(*growing_);
}

bool ServiceView::WaitingForSlot() {
  std::lock_guard lock(mutex_);
  return waitingForSlot_;
}

void ServiceView::Close() {
  std::optional<EndedFile> open;
  {
    std::lock_guard lock(mutex_);
    // The id 0 is a placeholder. The closure uses current_ instead. Clearing growing_ stops
    // metrics from counting the file as running.
    if (growing_) open = EndedFile{0, {}, NowMs(), SizeOf(*growing_)};
    growing_.reset();
  }
  writer_.Post([this, open] {
    if (unexplained_) EndFile(*unexplained_, kStoppedReason);
    unexplained_.reset();
    // Ends both the file whose reason never came and the file still open, each as "stopped".
    if (open && current_) EndFile({*current_, currentPath_, open->endedMs, open->bytes}, kStoppedReason);
  });
}

int ServiceView::AddRow(RecordingRow row) {
  std::lock_guard lock(mutex_);
  const RoomFacts room = row.room;
  const RoomState state = RoomStateOf(row.status.state);
  writer_.Post([this, room, state] {
    if (!room.id.empty()) Note(store_.NoteRoomFacts(room_, room.title, room.id), "note the room's title");
    WriteState(state);
  });
  if (!row.file.empty()) StartFileLocked(row.file, AnsiToUtf8(row.address), row.room);
  // Always returns 0.
  return 0;
}

void ServiceView::FileStarted(int, const RecordingFileStart& start) {
  std::lock_guard lock(mutex_);
  StartFileLocked(start.file, AnsiToUtf8(start.address), start.room);
}

void ServiceView::StartFileLocked(const FileName& file, const std::string& url, const RoomFacts& room) {
  // liveOver_ is set by an ending status. The first file after one begins a new live, so the lists
  // and the start time are reset.
  const bool newLive = liveOver_;
  if (newLive) {
    liveFiles_.clear();
    finalBytes_.clear();
    liveStart_ = Clock::now();
    liveOver_ = false;
  }
  liveFiles_.push_back(file);
  growing_ = file;
  const std::int64_t startedMs = NowMs();
  const std::string path = AbsolutePath(file);
  writer_.Post([this, path, url, room, startedMs, newLive] {
    if (!room.id.empty()) Note(store_.NoteRoomFacts(room_, room.title, room.id), "note the room's title");
    if (newLive) Note(store_.NoteLive(room_, startedMs), "note the live");
    const StoreResult<StoreId> added = store_.AddRecording(room_, path, startedMs);
    // Takes the new id, or nothing when the add failed. Later ends, sizes and splits are skipped
    // while current_ is empty.
    current_ = added.value;
    currentPath_ = path;
    if (added.ok()) {
      // ids_ keys are absolute paths, which is what RemuxStateChanged looks up.
      ids_[path] = *added.value;
    } else {
      Log(LogLevel::kWarning, "service", "cannot add the recording " + path + " to the store: " + added.error);
    }
    WriteState(RoomState::kRecording);
    publish_(StartedEvent(Subject(), link_, FileName(path), url));
  });
}

void ServiceView::PartStarted(int, const FileName& finished, const FileName& next) {
  std::lock_guard lock(mutex_);
  const std::int64_t bytes = SizeOf(finished);
  // The finished part's size is kept, because a remux may delete the file before the live's totals
  // are reckoned.
  finalBytes_[finished.OnDisk()] = bytes;
  liveFiles_.push_back(next);
  growing_ = next;
  const std::int64_t nowMs = NowMs();
  const std::string finishedPath = AbsolutePath(finished);
  const std::string nextPath = AbsolutePath(next);
  writer_.Post([this, bytes, nowMs, finishedPath, nextPath] {
    // The finished part is ended with "split" at once; it needs no status to explain it.
    if (current_) EndFile({*current_, currentPath_, nowMs, bytes}, kSplitReason);
    const StoreResult<StoreId> added = store_.AddRecording(room_, nextPath, nowMs);
    current_ = added.value;
    currentPath_ = nextPath;
    if (added.ok()) {
      ids_[nextPath] = *added.value;
    } else {
      Log(LogLevel::kWarning, "service", "cannot add the recording " + nextPath + " to the store: " + added.error);
    }
    publish_(PartEvent(Subject(), FileName(nextPath), FileName(finishedPath)));
  });
}

void ServiceView::FileEnded(int, const FileName& file) {
  std::lock_guard lock(mutex_);
  const std::int64_t bytes = SizeOf(file);
  finalBytes_[file.OnDisk()] = bytes;
  growing_.reset();
  const std::int64_t endedMs = NowMs();
  // Why it ended comes with the status that follows.
  writer_.Post([this, bytes, endedMs] {
    // Kept unended: the following status, or Close, supplies its reason.
    if (current_) unexplained_ = EndedFile{*current_, currentPath_, endedMs, bytes};
  });
}

void ServiceView::SetRowSize(int, const std::string&) {
  std::lock_guard lock(mutex_);
  // Skipped between files, when nothing grows.
  if (!growing_ || liveFiles_.empty()) return;
  const std::int64_t bytes = SizeOf(*growing_);
  const LiveTotals totals = TotalsLocked();
  const FileName file(AbsolutePath(*growing_));
  writer_.Post([this, bytes, totals, file] {
    if (current_) {
      // The media length is read from the FLV file itself on the writer thread.
      Note(store_.UpdateRecording(*current_, bytes, FlvMediaSeconds(currentPath_)), "update the recording's size");
    }
    publish_(ProgressEvent(Subject(), file, totals));
  });
}

void ServiceView::SetRowStatus(int, const TaskStatus& reported) {
  std::lock_guard lock(mutex_);
  TaskStatus status = reported;
  // After HoldRooms marked a lost lease, a stop is reported as kLeaseLost.
  if (leaseLost_ && status.end == TaskEnd::kStopped) status.end = TaskEnd::kLeaseLost;
  const RoomState state = RoomStateOf(status.state);
  waitingForSlot_ = status.state == TaskState::kWaitingForSlot;
  switch (status.state) {
    case TaskState::kRecording:
      writer_.Post([this, state] { WriteState(state); });
      break;
    case TaskState::kReconnecting:
      counters_.Reconnect();
      writer_.Post([this, state, status] {
        // The file cut by the reconnect is ended with the status's own reason.
        if (unexplained_) EndFile(*unexplained_, status.why);
        unexplained_.reset();
        WriteState(state);
        publish_(ReconnectingEvent(Subject(), status));
      });
      break;
    case TaskState::kWaiting:
      writer_.Post([this, state, status] {
        WriteState(state);
        publish_(WaitingEvent(Subject(), link_, status));
      });
      break;
    case TaskState::kWaitingForSlot:
      writer_.Post([this, state, status] {
        WriteState(state);
        publish_(WaitingForSlotEvent(Subject(), link_, status));
      });
      break;
    case TaskState::kEnded:
    case TaskState::kStopped:
    case TaskState::kFailed: {
      // Totals are reckoned once per live. A second ending status before a new file gets empty
      // totals.
      const LiveTotals totals = liveOver_ ? LiveTotals{} : TotalsLocked();
      liveOver_ = true;
      // Failures are counted under the text of the end reason, the keys of
      // ServiceMetrics::failures.
      if (status.state == TaskState::kFailed) counters_.LiveFailed(std::string(TaskEndText(status.end)));
      writer_.Post([this, state, status, totals] {
        if (unexplained_) EndFile(*unexplained_, LiveEndReason(status));
        unexplained_.reset();
        WriteState(state);
        publish_(LiveEndEvent(Subject(), link_, status, totals, std::nullopt));
      });
      break;
    }
  }
  // Only the task's last status marks the view ended, which lets the supervisor restart it or lets
  // Stop finish waiting.
  if (status.last) ended_ = true;
}

void ServiceView::RemuxStateChanged(int, const RemuxReport& report) {
  // Only finished or failed remuxes are reported.
  if (report.state == RemuxState::kRunning) return;
  // Made absolute so it matches the ids_ keys written in StartFileLocked and PartStarted.
  const std::string flv = AbsolutePath(report.flv);
  const std::string mp4 = report.state == RemuxState::kDone ? AbsolutePath(report.mp4) : std::string();
  RemuxReport absolute = report;
  absolute.flv = FileName(flv);
  if (!mp4.empty()) absolute.mp4 = FileName(mp4);
  writer_.Post([this, absolute, flv, mp4] {
    const auto found = ids_.find(flv);
    EventSubject subject{std::nullopt, room_};
    // A file whose recording was never added still gets an event, with no recording id.
    if (found != ids_.end()) {
      subject.recording = found->second;
      if (!mp4.empty()) Note(store_.SetRecordingMp4(found->second, mp4), "note the recording's MP4");
    }
    publish_(RemuxEvent(subject, absolute));
  });
}

LiveTotals ServiceView::TotalsLocked() const {
  LiveTotals totals;
  if (liveFiles_.empty()) return totals;
  totals.lastFile = FileName(AbsolutePath(liveFiles_.back()));
  // For example, parts of 100, 100 and 40 bytes give files 3, bytes 240, and the third part as
  // lastFile.
  totals.files = liveFiles_.size();
  for (const FileName& file : liveFiles_) totals.bytes += BytesLocked(file);
  // Length is wall time since the live's first file started.
  totals.length = Clock::now() - liveStart_;
  return totals;
}

std::int64_t ServiceView::BytesLocked(const FileName& file) const {
  // A part that ended keeps its size, also once a remux has deleted it.
  const auto known = finalBytes_.find(file.OnDisk());
  return known != finalBytes_.end() ? known->second : SizeOf(file);
}

void ServiceView::EndFile(const EndedFile& file, const std::string& reason) {
  WriteEnd(file, reason);
  counters_.FileEnded(file.bytes);
}

void ServiceView::WriteEnd(const EndedFile& file, const std::string& reason) {
  const StoreResult<bool> ended =
      store_.EndRecording(file.id, file.endedMs, file.bytes, FlvMediaSeconds(file.path), reason);
  Note(ended, "end the recording");
  // Note has already logged the failure, and the end is kept to retry.
  if (ended.ok()) return;
  // A store that is away (a node cut off from it) would otherwise keep the file
  // as running for ever: its end is written once the store answers again.
  unwrittenEnds_.push_back({file, reason});
  std::lock_guard lock(mutex_);
  // The flag is under mutex_ so the supervisor, on another thread, can check it cheaply. The list
  // itself is touched only by posted closures.
  endsToWrite_ = true;
}

void ServiceView::WriteUnwrittenEnds() {
  {
    std::lock_guard lock(mutex_);
    if (!endsToWrite_) return;
    endsToWrite_ = false;
  }
  writer_.Post([this] {
    std::vector<UnwrittenEnd> ends;
    // Swapped out first: an end that fails again is queued afresh by WriteEnd and raises the flag
    // again.
    ends.swap(unwrittenEnds_);
    for (const UnwrittenEnd& end : ends) WriteEnd(end.file, end.reason);
  });
}

void ServiceView::WriteState(RoomState state) {
  // Writes only changes, so repeated statuses of the same state cost no store write.
  if (writtenState_ == state) return;
  writtenState_ = state;
  Note(store_.SetRoomState(room_, state), "write the room's state");
}

void ServiceView::Note(const StoreResult<bool>& result, const char* what) {
  // A room removed while its task ends is no longer there to write: no failure.
  if (!result.ok()) Log(LogLevel::kWarning, "service", std::string("cannot ") + what + ": " + result.error);
}

// The current recording's id, empty between files, and the room.
EventSubject ServiceView::Subject() const { return {current_, room_}; }

}  // namespace liverec
