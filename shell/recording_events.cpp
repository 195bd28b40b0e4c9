/*
 * Builds the one-line JSON texts of recording events with JsonLine. Most builders start through
 * Begin: the event name, then "recording" and "room" when the subject holds them, then the event's
 * own members, and Finish() returns the text. WaitEvent gives the waiting events one shared shape.
 * Seconds, Kbps and LiveEndReason turn durations, byte counts and statuses into member values. The
 * progress sum and the two link failures start a JsonLine directly, so they never carry
 * "recording" or "room".
 */
#include "shell/recording_events.h"

#include "platform/json_line.h"

namespace liverec {
namespace {

// Gives fractional seconds from a steady_clock duration, e.g. 1500 ms gives 1.5. The events write
// it with 3 decimals.
double Seconds(std::chrono::steady_clock::duration length) {
  return std::chrono::duration<double>(length).count();
}

// Gives the wait in seconds from whole milliseconds, e.g. 2500 ms gives 2.5.
double WaitSeconds(std::chrono::milliseconds wait) { return static_cast<double>(wait.count()) / 1000.0; }

// The event's name, then what it is about.
JsonLine Begin(std::string_view event, const EventSubject& subject) {
  JsonLine line(event);
  // Each member is written only when its optional holds a value, so a subject with neither yields
  // just the event name.
  if (subject.recording) line.Integer("recording", *subject.recording);
  if (subject.room) line.Integer("room", *subject.room);
  return line;
}

// A room that waits, for its live or for a free slot: why, and until when.
std::string WaitEvent(std::string_view event, const EventSubject& subject, std::string_view link,
                      const TaskStatus& status) {
  // Both WaitingEvent and WaitingForSlotEvent use this; only the event name differs. "cause" is
  // the status's why, and the wait is in seconds with 3 decimals.
  return Begin(event, subject)
      .Text("link", link)
      .Text("cause", status.why)
      .Number("wait_seconds", WaitSeconds(status.wait), 3)
      .Finish();
}

}  // namespace

double Kbps(long long bytes, std::chrono::steady_clock::duration length) {
  const double seconds = Seconds(length);
  // Gives bits per second over 1000, e.g. 250000 bytes in 2 s gives 250000*8/1000/2 = 1000 kbit/s.
  // Any length under one second, zero included, gives 0, so the division never sees a zero.
  return seconds >= 1 ? static_cast<double>(bytes) * 8.0 / 1000.0 / seconds : 0.0;
}

std::string LiveEndReason(const TaskStatus& status) {
  std::string reason(TaskEndText(status.end));
  // The suffix is added only when the status has a why, so a plain end gives just its TaskEndText.
  if (!status.why.empty()) reason += "; last: " + status.why;
  return reason;
}

std::string_view TaskFailureText(TaskFailure failure) {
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
  // Reached only for a value outside the listed enumerators; the result is then an empty view.
  return {};
}

std::string StartedEvent(const EventSubject& subject, std::string_view link, const FileName& file,
                         std::string_view url) {
  return Begin("started", subject).Text("link", link).Text("file", file.OnDisk()).Text("url", url).Finish();
}

std::string PartEvent(const EventSubject& subject, const FileName& next, const FileName& previous) {
  return Begin("part", subject).Text("file", next.OnDisk()).Text("previous", previous.OnDisk()).Finish();
}

std::string ReconnectingEvent(const EventSubject& subject, const TaskStatus& status) {
  return Begin("reconnecting", subject)
      .Integer("attempt", status.attempt)
      .Text("cause", status.why)
      .Number("wait_seconds", WaitSeconds(status.wait), 3)
      .Finish();
}

std::string WaitingEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status) {
  return WaitEvent("waiting", subject, link, status);
}

std::string WaitingForSlotEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status) {
  return WaitEvent("waiting_for_slot", subject, link, status);
}

std::string LiveEndEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status,
                         const LiveTotals& totals, std::optional<int> exitCode) {
  // This flag chooses both the event name and whether the end text goes in as "reason" or "cause".
  const bool failed = status.state == TaskState::kFailed;
  JsonLine line = Begin(failed ? "failed" : "ended", subject);
  line.Text("link", link);
  if (totals.lastFile) line.Text("file", totals.lastFile->OnDisk());
  line.Integer("files", static_cast<long long>(totals.files))
      .Integer("bytes", totals.bytes)
      .Number("seconds", Seconds(totals.length), 3);
  // An ended live returns here with "reason" and never an "exit_code". A failed one gets the same
  // text as "cause", plus "exit_code" only when one was given.
  if (!failed) return line.Text("reason", LiveEndReason(status)).Finish();
  line.Text("cause", LiveEndReason(status));
  if (exitCode) line.Integer("exit_code", *exitCode);
  return line.Finish();
}

std::string RemuxEvent(const EventSubject& subject, const RemuxReport& report) {
  switch (report.state) {
    case RemuxState::kRunning:
      // The empty string stands for no event while the remux still runs.
      return {};
    case RemuxState::kDone:
      return Begin("remuxed", subject).Text("file", report.flv.OnDisk()).Text("mp4", report.mp4.OnDisk()).Finish();
    case RemuxState::kFailed:
      return Begin("remux_failed", subject).Text("file", report.flv.OnDisk()).Text("cause", report.reason).Finish();
  }
  return {};
}

std::string ProgressEvent(const EventSubject& subject, const FileName& file, const LiveTotals& totals) {
  return Begin("progress", subject)
      .Text("file", file.OnDisk())
      .Integer("files", static_cast<long long>(totals.files))
      .Integer("bytes", totals.bytes)
      .Number("seconds", Seconds(totals.length), 3)
      .Number("kbps", Kbps(totals.bytes, totals.length), 1)
      .Finish();
}

std::string ProgressSumEvent(std::size_t recordings, std::size_t files, long long bytes,
                             std::chrono::steady_clock::duration length) {
  // Sums over several recordings, so there is no subject. "recordings" counts them, and Kbps uses
  // the summed bytes and length.
  return JsonLine("progress")
      .Integer("recordings", static_cast<long long>(recordings))
      .Integer("files", static_cast<long long>(files))
      .Integer("bytes", bytes)
      .Number("seconds", Seconds(length), 3)
      .Number("kbps", Kbps(bytes, length), 1)
      .Finish();
}

std::string StartFailedEvent(std::string_view link, TaskFailure failure, int exitCode) {
  return JsonLine("failed")
      .Text("link", link)
      .Text("cause", TaskFailureText(failure))
      .Integer("exit_code", exitCode)
      .Finish();
}

std::string LinkFailedEvent(std::string_view link, Resolution resolution, int exitCode) {
  // Only Resolution::kEnded gives the ended text; every other resolution is reported as "no pull
  // URL".
  return JsonLine("failed")
      .Text("link", link)
      .Text("cause", resolution == Resolution::kEnded ? "the live has ended" : "no pull URL")
      .Integer("exit_code", exitCode)
      .Finish();
}

}  // namespace liverec
