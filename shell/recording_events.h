#pragma once
// The event objects of the recordings: one JSON object each, with an "event"
// member first (started, part, progress, reconnecting, waiting, waiting_for_slot,
// ended, failed,
// remuxed, remux_failed). `record --json` prints them a line each; the service
// hands the same objects to its event stream and its webhooks, with the room's id
// added. One writer, so that both show the same objects (README.md lists them).
//
// Texts go in as UTF-8 (links and addresses converted from code page 936 by the
// caller); JsonLine escapes whatever the network put in them. Pure; any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_name.h"
#include "shell/recording_view.h"
#include "shell/resolve.h"
#include "shell/task_status.h"

namespace liverec {

// What an event is about. `record` numbers its recordings from 1 (a row's lives
// share its number); the service names the file's entry in its store and the room.
struct EventSubject {
  std::optional<long long> recording;  // "recording"; none: the member is left out
  std::optional<long long> room;       // "room" (the service); none: left out
};

// A live's totals for its end: every file of the live, reconnects and parts
// included.
struct LiveTotals {
  std::optional<FileName> lastFile;  // none when the live wrote no file
  std::size_t files = 0;
  long long bytes = 0;
  std::chrono::steady_clock::duration length{};  // from its first file to its end
};

// The average bitrate in kbit/s; 0 in the first second, whose start-up burst
// means nothing.
double Kbps(long long bytes, std::chrono::steady_clock::duration length);

// A live's end as one reason: "the live has ended", "stopped", ... and, after a
// give-up, "; last: " and the last cause.
std::string LiveEndReason(const TaskStatus& status);

// Why a first start failed, in English: "the stream could not be started", ...
std::string_view TaskFailureText(TaskFailure failure);

std::string StartedEvent(const EventSubject& subject, std::string_view link, const FileName& file,
                         std::string_view url);
std::string PartEvent(const EventSubject& subject, const FileName& next, const FileName& previous);
std::string ReconnectingEvent(const EventSubject& subject, const TaskStatus& status);
std::string WaitingEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status);
// A live room that waits for a free slot ("cause": all N slots are recording).
std::string WaitingForSlotEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status);
// "ended", or "failed" for a status in TaskState::kFailed (with `exitCode`, what
// `record` exits with for it, when given).
std::string LiveEndEvent(const EventSubject& subject, std::string_view link, const TaskStatus& status,
                         const LiveTotals& totals, std::optional<int> exitCode);
// "remuxed" or "remux_failed"; "" for a remux that began (no event).
std::string RemuxEvent(const EventSubject& subject, const RemuxReport& report);
// One recording's progress: its current file, and the live's files, bytes and
// length so far.
std::string ProgressEvent(const EventSubject& subject, const FileName& file, const LiveTotals& totals);
// The sum of several recordings' progress.
std::string ProgressSumEvent(std::size_t recordings, std::size_t files, long long bytes,
                             std::chrono::steady_clock::duration length);
// A link that started nothing: its first start failed, or its resolution found
// no live ("failed" without a recording).
std::string StartFailedEvent(std::string_view link, TaskFailure failure, int exitCode);
std::string LinkFailedEvent(std::string_view link, Resolution resolution, int exitCode);

}  // namespace liverec
