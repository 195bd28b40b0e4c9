#include "shell/recording_task.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string_view>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "recorder/recording_file.h"
#include "shell/date_time.h"
#include "shell/file_size.h"
#include "shell/first_check.h"
#include "shell/globals.h"
#include "shell/locks.h"
#include "shell/name_template.h"
#include "shell/reconnect_backoff.h"
#include "shell/remuxing.h"
#include "shell/room_check.h"
#include "shell/threads.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kDatePicture[] = "M\xD4\xC2" "d\xC8\xD5 ";  // "M月d日 "
constexpr char kTimePicture[] = "H:m";
constexpr char kInitialSize[] = "0KB";

constexpr milliseconds kPlayerDelay{1000};
constexpr milliseconds kSizeInterval{5000};
// A recording's turn for a view that shows no growing size: its control wakes it
// for every stop, end and part, and this bound only keeps it from sleeping
// unbounded.
constexpr milliseconds kQuietRecordingInterval{60000};
// How long a stopping task waits for its connection's file to be closed before it
// leaves the file without a remux.
constexpr milliseconds kStopEndWait{2000};
// How often a live room that waits for a slot tries to claim one: a slot that
// frees is taken within this, without a check of the room.
constexpr milliseconds kSlotRetry{250};

// No file could be made or written in the recordings' folder.
bool IsFolderFailure(CaptureError error) {
  return error == CaptureError::kFileCreation || error == CaptureError::kWriteFailed;
}

// After these ends a waiting task waits for the next live; after the others
// (a stop, a full disk, no TLS libraries) nothing would go better next time.
bool WaitsAgainAfter(TaskEnd end) {
  switch (end) {
    case TaskEnd::kLiveEnded:
    case TaskEnd::kStreamEnded:
    case TaskEnd::kConnectionLost:
    case TaskEnd::kStalled:
    case TaskEnd::kBadFraming:
    case TaskEnd::kGaveUp:
    case TaskEnd::kStreamNotStarted:
      return true;
    case TaskEnd::kStopped:
    case TaskEnd::kLeaseLost:
    case TaskEnd::kWriteFailed:
    case TaskEnd::kTlsLibrariesMissing:
      return false;
  }
  return false;
}

// Where a live's recording is, between turns of its job.
enum class LivePhase {
  kPlayerDelay,  // a submitted live's first second, before its file is played
  kRecording,    // a connection runs: its size is updated every kSizeInterval where the view shows it
  kBetween,      // between connections: the room is checked, a back-off waited
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  explicit Task(std::unique_ptr<TaskSetup> setup)
      : owned_(std::move(setup)),
        setup_(*owned_),
        view_(*setup_.view),
        control_(*setup_.control),
        engine_(*setup_.engine),
        reconnect_(setup_.options.reconnect && !setup_.shareLink.empty()),
        room_(setup_.room),
        random_(std::random_device{}()) {}

  // On the task's first thread: starts a submitted live's recording, or adds the
  // waiting row; then hands the task to the check scheduler, or ends.
  void Begin() {
    // A stop, a live stop, a connection's end or a part makes the task's job due.
    control_.SetWaker([checks = setup_.checks, id = setup_.id] { checks->RunNow(id); });
    if (!setup_.streamUrl.empty()) {
      if (!StartSubmitted()) {
        End();
        return;
      }
      BeginLive();
      playAt_ = Clock::now() + kPlayerDelay;
      ScheduleLive(LivePhase::kPlayerDelay, kPlayerDelay);
      return;
    }
    AddWaitingRow();
    BeginWaiting(setup_.waitingWhy);
  }

 private:
  // A live's recording has ended for `end`: the task waits for the next live, or ends.
  void AfterLive(TaskEnd end) {
    if (!WaitsAgain(end)) {
      Finish(end);
      return;
    }
    ShowEnd(end, false);
    BeginWaiting(std::string(TaskEndText(end)));
  }

  void Finish(TaskEnd end) {
    ShowEnd(end, true);
    End();
  }

  // The task has ended: nothing wakes it any more, and its register forgets it.
  void End() {
    control_.SetWaker({});
    setup_.finished();
  }

  // Hands the task to the check scheduler, which checks its room every poll
  // interval until it is live and a slot is held for it (then a thread records
  // it), or the task ends (kStopped, kTlsLibrariesMissing). `why` says why the
  // room is not live; a task started without one (the service's) has not
  // checked it yet: it checks at once, or, when many rooms start together, at
  // its turn in the first round (FirstCheckDelay).
  void BeginWaiting(std::string why) {
    why_ = std::move(why);
    shownWhy_ = std::string();
    slotWaitUntil_.reset();
    const milliseconds delay = why_.empty() ? FirstCheckDelay(setup_.options.poll) : ShowWaiting();
    const std::shared_ptr<Task> self = shared_from_this();
    setup_.checks->Add(setup_.id, [self](ResolveSession& session) { return self->WaitTurn(session); },
                       delay);
    // A stop that came before the job was there found nothing to make due.
    if (control_.StopRequested()) setup_.checks->RunNow(setup_.id);
  }

  // Shows why the room is not live when that changed; returns the wait until
  // its next check.
  milliseconds ShowWaiting() {
    const milliseconds wait = PollWait();
    if (why_ != shownWhy_) {
      TaskStatus status;
      status.state = TaskState::kWaiting;
      status.wait = wait;
      status.why = why_;
      ShowStatus(status);
      shownWhy_ = why_;
    }
    return wait;
  }

  // One turn of a waiting task on a check worker: its room checked, or a slot
  // tried for a live that waits for one. nullopt when it waits no more (a thread
  // records the live, or the task has ended); else the wait until its next turn.
  std::optional<milliseconds> WaitTurn(ResolveSession& session) {
    if (control_.StopRequested()) {
      Finish(TaskEnd::kStopped);
      return std::nullopt;
    }
    // Nothing records while waiting: a live stop only keeps this live unrecorded.
    TakeLiveStop();
    if (slotWaitUntil_) {
      if (skipLive_) {
        slotWaitUntil_.reset();
        why_ = "its recording was stopped; waiting for the next live";
        return ShowWaiting();
      }
      if (ClaimSlot()) return GoLive();
      if (Clock::now() < *slotWaitUntil_) return kSlotRetry;
      // The live may have ended, or its pull URL changed, in a poll interval.
      slotWaitUntil_.reset();
    }
    const RoomCheck room = CheckRoom(setup_.shareLink, session);
    if (room.resolution == Resolution::kCancelled || control_.StopRequested()) {
      Finish(TaskEnd::kStopped);
      return std::nullopt;
    }
    NoteRoom(room.room);
    if (room.resolution != Resolution::kLive) {
      // The live that was stopped is over: the next one is recorded.
      skipLive_ = false;
      why_ = room.why;
      return ShowWaiting();
    }
    if (skipLive_) {
      why_ = "its recording was stopped; waiting for the next live";
      return ShowWaiting();
    }
    // The check's pull URL starts the recording: the link is not resolved again.
    liveUrl_ = room.streamUrl;
    if (!ClaimSlot()) {
      ShowSlotWait();
      return kSlotRetry;
    }
    return GoLive();
  }

  // The room is live and every slot records: the row says so, and the task takes
  // the first slot that frees, trying every kSlotRetry until a poll interval has
  // passed; then the room is checked again.
  void ShowSlotWait() {
    TaskStatus status;
    status.state = TaskState::kWaitingForSlot;
    status.wait = setup_.options.poll;
    status.why = "all " + std::to_string(engine_.PoolSize()) + " slots are recording";
    ShowStatus(status);
    // The wait for the live is shown again after this.
    shownWhy_.reset();
    Log(LogLevel::kWarning, "record", AnsiToUtf8(setup_.shareLink) + " is live, but " + status.why);
    slotWaitUntil_ = Clock::now() + setup_.options.poll;
  }

  // A slot is held for the live at liveUrl_: a thread of its own connects to it.
  std::optional<milliseconds> GoLive() {
    slotWaitUntil_.reset();
    if (!engine_.CheckTlsFiles(slot_)) {
      ReleaseSlot();
      Finish(TaskEnd::kTlsLibrariesMissing);
      return std::nullopt;
    }
    BeginLive();
    if (!StartConnecting(liveUrl_)) {
      // No thread now: the next check tries again.
      ReleaseSlot();
      return PollWait();
    }
    return std::nullopt;
  }

  // Whether a monitoring task waits for the next live after a live that ended for
  // `end`: also after a stop of that live alone (StopTaskLive).
  bool WaitsAgain(TaskEnd end) const {
    if (setup_.options.wait != WaitMode::kMonitor) return false;
    if (end == TaskEnd::kStopped) return skipLive_ && !control_.StopRequested();
    return WaitsAgainAfter(end);
  }

  // A live stop was asked: the live's recording ends, and the live is not
  // recorded again (WaitForLive).
  void TakeLiveStop() {
    if (control_.TakeLiveStop()) skipLive_ = true;
  }

  // Keeps what a check of the room learnt; a check that learnt nothing (a failed
  // request) keeps what was known.
  // A check that found the live ended brings no title: the room keeps the one
  // it had.
  void NoteRoom(const RoomFacts& room) {
    if (room.id.empty()) return;
    const bool keepTitle = room.title.empty() && room.id == room_.id;
    std::string title = keepTitle ? std::move(room_.title) : room.title;
    room_ = room;
    room_.title = std::move(title);
  }

  // The first start of a submitted live: on failure its message, no row, and the
  // slot given back.
  bool StartSubmitted() {
    view_.SetSubmitEnabled(false);
    if (!ClaimSlot()) {
      Fail(TaskFailure::kPoolFull);
      return false;
    }
    if (!engine_.CheckTlsFiles(slot_)) {
      ReleaseSlot();
      Fail(TaskFailure::kTlsLibrariesMissing);
      return false;
    }
    // The engine and the downloader log why a start failed.
    const CaptureError error = Connect(setup_.streamUrl);
    if (error == CaptureError::kStopped) {
      // Stopped while it waited for the stream: nothing failed, nothing to show.
      ReleaseSlot();
      view_.SetSubmitEnabled(true);
      return false;
    }
    if (error != CaptureError::kOk) {
      ReleaseSlot();
      FailStart(error);
      return false;
    }
    // Stopped while it started: by StopRecordings, or by the engine when the stop
    // came during the start.
    if (control_.StopRequested()) {
      StopConnection();
      ReleaseSlot();
      view_.SetSubmitEnabled(true);
      return false;
    }

    RecordingRow row;
    row.address = setup_.streamUrl;
    row.path = file_.DisplayText();
    row.file = file_;
    row.size = kInitialSize;
    row.startTime = FormatDateTime(CurrentDateTime(), kDatePicture, kTimePicture);
    row.status.state = TaskState::kRecording;
    row.room = room_;
    AddTaskRow(std::move(row));
    return true;
  }

  void AddWaitingRow() {
    RecordingRow row;
    row.room = room_;
    row.address = setup_.shareLink;
    row.status.state = TaskState::kWaiting;
    AddTaskRow(std::move(row));
  }

  // Adds the task's row: `row` with what every row of a task carries.
  void AddTaskRow(RecordingRow row) {
    row.threadHandle = std::to_string(setup_.handle.get());
    row.shareLink = setup_.shareLink;
    row.taskId = setup_.id;
    ScopedLock lock(StateLock);
    row_ = view_.AddRow(std::move(row));
  }

  // A live's recording begins on the slot the task holds: its reconnects count
  // from here.
  void BeginLive() {
    backoff_ = ReconnectBackoff();
    attempt_ = 0;
    lastStream_ = Clock::now();
  }

  // Hands the live's recording to the check scheduler in `phase`, first due after
  // `delay`; from a thread that runs the task outside the scheduler (its first
  // thread, a connecting one), as the last thing that thread does with the task.
  void ScheduleLive(LivePhase phase, milliseconds delay) {
    phase_ = phase;
    const std::shared_ptr<Task> self = shared_from_this();
    setup_.checks->Add(setup_.id, [self](ResolveSession& session) { return self->LiveTurn(session); }, delay);
    // What came before the job was there found nothing to make due.
    if (control_.Wait(milliseconds(0), true) != TaskControl::Wake::kTimeOut) setup_.checks->RunNow(setup_.id);
  }

  // Connects to `url` on a thread of its own, which ends once the stream has
  // started or failed to: a start may block for seconds (a server that does not
  // answer), and the check workers must not wait for it. False when no thread
  // could be started.
  bool StartConnecting(std::string url) {
    const std::shared_ptr<Task> self = shared_from_this();
    return StartThread([self, url = std::move(url)] { self->ConnectLive(url); }) != 0;
  }

  void ConnectLive(const std::string& url) {
    const CaptureError error = Connect(url);
    if (error == CaptureError::kOk) {
      ShowNewFile(url);
      ScheduleLive(LivePhase::kRecording, milliseconds(0));
      return;
    }
    if (error == CaptureError::kStopped || control_.StopRequested()) {
      EndLive(TaskEnd::kStopped);
    } else if (error == CaptureError::kTlsLibraryMissing) {
      EndLive(TaskEnd::kTlsLibrariesMissing);
    } else if (IsFolderFailure(error)) {
      // The folder's fault, not the stream's: another try would fail alike.
      EndLive(TaskEnd::kWriteFailed);
    } else if (!reconnect_) {
      EndLive(TaskEnd::kStreamNotStarted);
    } else {
      EnterBetween(CaptureErrorText(error));
      ScheduleLive(LivePhase::kBetween, milliseconds(0));
    }
  }

  // The live's recording has ended for `end`: the slot goes back, and the task
  // waits for the next live or ends. Its job is done (nullopt).
  std::nullopt_t EndLive(TaskEnd end) {
    ReleaseSlot();
    AfterLive(end);
    return std::nullopt;
  }

  // One turn of a live's recording on a check worker. nullopt when the job is
  // done (a thread connects, or the live's recording has ended); else the wait
  // until its next turn, which a stop, the connection's end or a part cuts short.
  std::optional<milliseconds> LiveTurn(ResolveSession& session) {
    switch (phase_) {
      case LivePhase::kPlayerDelay:
        return PlayerDelayTurn();
      case LivePhase::kRecording:
        return RecordingTurn();
      case LivePhase::kBetween:
        return BetweenTurn(session);
    }
    return std::nullopt;
  }

  // A submitted live's first second: the new file fills before the player opens
  // it. A stop or the connection's end cuts it short, and then nothing is played:
  // the recording's turn takes the end at once.
  std::optional<milliseconds> PlayerDelayTurn() {
    const TaskControl::Wake wake = control_.Wait(milliseconds(0), true);
    // A part that completed meanwhile: the file to play is the next one.
    TakeParts();
    if (wake == TaskControl::Wake::kTimeOut || wake == TaskControl::Wake::kPartFinished) {
      const milliseconds left = std::chrono::ceil<milliseconds>(playAt_ - Clock::now());
      if (left > milliseconds(0)) return left;
      view_.PlayFile(file_);
    }
    view_.SetSubmitEnabled(true);
    phase_ = LivePhase::kRecording;
    return RecordingTurn();
  }

  // Keeps the row's size current while the connection runs, ends it on a stop,
  // and takes its end.
  std::optional<milliseconds> RecordingTurn() {
    const TaskControl::Wake wake = control_.Wait(milliseconds(0), true);
    if (wake == TaskControl::Wake::kTimeOut || wake == TaskControl::Wake::kPartFinished) {
      TakeParts();
      if (!view_.ShowsGrowingSize()) return kQuietRecordingInterval;
      UpdateSize();
      return kSizeInterval;
    }
    if (wake == TaskControl::Wake::kStopLive) TakeLiveStop();
    if (wake == TaskControl::Wake::kStop || wake == TaskControl::Wake::kStopLive) {
      StopConnection();
      // The end hook says when the file has been closed; a stop that another
      // thread carries out (the program's end) may take a moment.
      control_.WaitForConnectionEnd(kStopEndWait);
    }
    return TakeConnectionEnd();
  }

  // The connection has ended (or was stopped): the row gets its final size and
  // the file is complete; the live ends, or the task connects again.
  std::optional<milliseconds> TakeConnectionEnd() {
    // Every part comes before the end, which brings the final size at once.
    TakeParts();
    UpdateSize();
    view_.FileEnded(row_, file_);
    const std::optional<RecordingEnd> closed = control_.ConnectionEnd();
    // A file that is closed is complete; one still open is left as it is.
    if (closed) QueueRemux(file_, row_, view_, setup_.options.remux);
    const RecordingEnd end = closed.value_or(RecordingEnd::kStopped);
    lastStream_ = Clock::now();
    backoff_.ConnectionLasted(std::chrono::duration_cast<milliseconds>(lastStream_ - attemptStart_));
    if (const std::optional<TaskEnd> final = FinalEnd(end)) return EndLive(*final);
    EnterBetween(RecordingEndText(end));
    return milliseconds(0);
  }

  // A connection or an attempt has ended for `why` and the task connects again:
  // the room is checked at once, and a back-off passes before the next start.
  void EnterBetween(std::string_view why) {
    reconnectWhy_ = why;
    waited_ = false;
    backoffUntil_.reset();
    phase_ = LivePhase::kBetween;
  }

  // Between connections: connects again once a back-off has passed, while the
  // share page does not say that the live has ended.
  std::optional<milliseconds> BetweenTurn(ResolveSession& session) {
    if (backoffUntil_) {
      const TaskControl::Wake wake = control_.Wait(milliseconds(0), false);
      if (wake == TaskControl::Wake::kStop) return EndLive(TaskEnd::kStopped);
      if (wake == TaskControl::Wake::kStopLive) {
        TakeLiveStop();
        return EndLive(TaskEnd::kStopped);
      }
      const milliseconds left = std::chrono::ceil<milliseconds>(*backoffUntil_ - Clock::now());
      if (left > milliseconds(0)) return left;
      backoffUntil_.reset();
      waited_ = true;
    }
    const RoomCheck room = CheckRoom(setup_.shareLink, session);
    if (room.resolution == Resolution::kCancelled || control_.StopRequested()) return EndLive(TaskEnd::kStopped);
    NoteRoom(room.room);
    if (room.resolution == Resolution::kEnded) return EndLive(TaskEnd::kLiveEnded);
    if (room.resolution == Resolution::kLive && waited_) {
      if (StartConnecting(room.streamUrl)) return std::nullopt;
      reconnectWhy_ = "no thread could be started";
    }
    if (room.resolution == Resolution::kNoStreamUrl) reconnectWhy_ = room.why;
    if (Clock::now() - lastStream_ >= kGiveUpAfter) {
      gaveUpWhy_ = reconnectWhy_;
      return EndLive(TaskEnd::kGaveUp);
    }
    TaskStatus status;
    status.state = TaskState::kReconnecting;
    status.attempt = ++attempt_;
    status.wait = backoff_.Next();
    status.why = reconnectWhy_;
    ShowStatus(status);
    backoffUntil_ = Clock::now() + status.wait;
    return status.wait;
  }

  // The live's end when a connection that ended for `end` is not followed by
  // another; nullopt when the task reconnects.
  std::optional<TaskEnd> FinalEnd(RecordingEnd end) const {
    switch (end) {
      case RecordingEnd::kStopped:
        return TaskEnd::kStopped;
      case RecordingEnd::kWriteFailed:
        return TaskEnd::kWriteFailed;
      case RecordingEnd::kStreamEnded:
        if (!reconnect_) return TaskEnd::kStreamEnded;
        return std::nullopt;
      case RecordingEnd::kConnectionFailed:
        if (!reconnect_) return TaskEnd::kConnectionLost;
        return std::nullopt;
      case RecordingEnd::kStalled:
        if (!reconnect_) return TaskEnd::kStalled;
        return std::nullopt;
      case RecordingEnd::kBadFraming:
        if (!reconnect_) return TaskEnd::kBadFraming;
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Starts the slot's downloader on `url` into a new file (file_ on success; a
  // file claimed for a start that failed is deleted).
  CaptureError Connect(const std::string& url) {
    const std::string path = ClaimRecordingFile(setup_.options.directory, NewFileName());
    if (path.empty()) return CaptureError::kFileCreation;
    attemptStart_ = Clock::now();
    const std::uint64_t connection = control_.BeginConnection();
    const std::shared_ptr<TaskControl> control = setup_.control;
    // The hooks reach this task's control, never whoever holds the slot later.
    StreamOptions stream;
    stream.stall_limit_ms = setup_.options.stallLimitMs;
    stream.split = setup_.options.split;
    stream.form = setup_.options.fileForm;
    stream.on_part = [control, connection](const std::string& finished, const std::string& next) {
      control->PartFinished(connection, {finished, next});
    };
    const CaptureError error =
        control_.StopRequested()
            ? CaptureError::kStopped
            : engine_.StartSlot(
                  slot_, url, path,
                  [control, connection](int, RecordingEnd end) { control->ConnectionEnded(connection, end); },
                  stream);
    if (error != CaptureError::kOk) {
      DeleteFile(path);
      return error;
    }
    file_ = FileName(path);
    return CaptureError::kOk;
  }

  // The name of a file that begins now, from the template and what the task
  // knows of its room.
  std::string NewFileName() const {
    std::string timestamp = MillisecondTimestamp();
    // Without the script engine the clock gives the same number.
    if (timestamp.empty()) {
      timestamp = std::to_string(std::chrono::duration_cast<milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    }
    NameFields fields = NameFieldsAt(timestamp);
    fields.roomId = room_.id;
    fields.title = room_.title;
    return ExpandNameTemplate(setup_.options.nameTemplate, fields);
  }

  // The parts of a split recording that are complete: the row goes on in the next
  // one, and the complete one is remuxed.
  void TakeParts() {
    for (const FinishedPart& part : control_.TakeParts()) {
      const FileName finished(part.path);
      file_ = FileName(part.next_path);
      {
        ScopedLock lock(StateLock);
        view_.PartStarted(row_, finished, file_);
      }
      QueueRemux(finished, row_, view_, setup_.options.remux);
    }
  }

  // Ends the running connection; its hook says kStopped before this returns.
  void StopConnection() { engine_.StopSlot(slot_); }

  void ShowNewFile(const std::string& url) {
    RecordingFileStart start;
    start.address = url;
    start.startTime = FormatDateTime(CurrentDateTime(), kDatePicture, kTimePicture);
    start.file = file_;
    start.room = room_;
    TaskStatus status;
    status.state = TaskState::kRecording;
    ScopedLock lock(StateLock);
    view_.FileStarted(row_, start);
    view_.SetRowStatus(row_, status);
  }

  void UpdateSize() {
    ScopedLock lock(StateLock);
    view_.SetRowSize(row_, FileSizeText(file_, true));
  }

  void ShowStatus(const TaskStatus& status) {
    ScopedLock lock(StateLock);
    view_.SetRowStatus(row_, status);
  }

  void ShowEnd(TaskEnd end, bool last) {
    TaskStatus status;
    status.state = StateOfEnd(end);
    status.end = end;
    status.last = last;
    if (end == TaskEnd::kGaveUp) status.why = gaveUpWhy_;
    ShowStatus(status);
  }

  // Shows `message` (code page 936; by default the failure's own) unless the task
  // is being stopped, and tells the view.
  void Fail(TaskFailure failure, const std::string& message = {}) {
    if (!control_.StopRequested()) ShowMessage(message.empty() ? TaskFailureMessage(failure) : message);
    view_.TaskFailed(failure);
    view_.SetSubmitEnabled(true);
  }

  // A first start that failed: the folder's fault when no file could be made or
  // written there, else the stream's, whose cause the command line adds.
  void FailStart(CaptureError error) {
    if (IsFolderFailure(error)) {
      Fail(TaskFailure::kFolderNotWritable, FolderNotWritableMessage(FileName(setup_.options.directory)));
      return;
    }
    std::string message = TaskFailureMessage(TaskFailure::kStreamNotStarted);
    if (setup_.options.notice == FailureNotice::kMessageWithCause) {
      message += " (" + std::string(CaptureErrorText(error)) + ")";
    }
    Fail(TaskFailure::kStreamNotStarted, message);
  }

  bool ClaimSlot() {
    ScopedLock lock(StateLock);
    slot_ = engine_.ClaimSlot();
    return slot_ != 0;
  }

  void ReleaseSlot() {
    if (slot_ == 0) return;
    ScopedLock lock(StateLock);
    engine_.ReleaseSlot(slot_);
    slot_ = 0;
  }

  // The poll interval with up to a tenth more.
  milliseconds PollWait() {
    const milliseconds poll = setup_.options.poll;
    std::uniform_int_distribution<long long> jitter(0, poll.count() / 10);
    return poll + milliseconds(jitter(random_));
  }

  std::unique_ptr<TaskSetup> owned_;
  TaskSetup& setup_;
  RecordingView& view_;
  TaskControl& control_;
  Recorder& engine_;
  const bool reconnect_;
  RoomFacts room_;                   // what the task knows of its room
  std::minstd_rand random_;
  bool skipLive_ = false;            // a live stop came: record no live until the
                                     // room has been found not live

  // The waiting phase (WaitTurn).
  std::string why_;                  // why the room is not live
  std::optional<std::string> shownWhy_;  // what the row says; none after a slot wait
  std::optional<Clock::time_point> slotWaitUntil_;  // a live waits for a slot until then
  std::string liveUrl_;              // the pull URL of the live found

  // The live phase (LiveTurn).
  LivePhase phase_ = LivePhase::kRecording;
  Clock::time_point playAt_;         // a submitted live's file is played then
  ReconnectBackoff backoff_;
  int attempt_ = 0;                  // reconnects shown in this live
  Clock::time_point lastStream_;     // when the live last had a stream
  bool waited_ = false;              // a back-off has passed since the last connection
  std::optional<Clock::time_point> backoffUntil_;  // the back-off under way ends then
  std::string reconnectWhy_;         // what ended the last connection or attempt

  int slot_ = 0;                     // the slot held, 0 for none
  int row_ = -1;                     // the task's row
  FileName file_;                    // the current (or last) file
  Clock::time_point attemptStart_;   // when the current connection's start began
  std::string gaveUpWhy_;            // the last cause, for kGaveUp
};

}  // namespace

void RunRecordingTask(std::unique_ptr<TaskSetup> setup) {
  std::make_shared<Task>(std::move(setup))->Begin();
}

}  // namespace liverec
