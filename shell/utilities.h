#pragma once
// Small routines that the submit flow and the recording tasks share: starting a
// thread, a millisecond timestamp, the text of a date and time, a wait that
// keeps the UI working, and the size of a file as a short text.
//
// Texts are code page 936. Every routine may run on any thread, also on several
// at once.

#include <cstdint>
#include <functional>
#include <string>

namespace liverec {

// ---- Threads ------------------------------------------------------------------

// Starts `procedure` on a new thread at once and returns the thread's handle: a
// positive number, unique in this run of the program, that the recording list
// shows; 0 when the thread cannot be created. `threadId`, when given, receives
// the thread's system id (its Linux TID). Arguments travel in the closure.
//
// No thread is waited for while it runs: a recording task runs until its stream or
// the program ends. Each start joins the threads whose procedures have already
// returned. The handle stays meaningful through QueryThread for the whole run.
std::int32_t StartThread(std::function<void()> procedure, std::uint32_t* threadId = nullptr);

// Waits until every thread that StartThread started has ended, its thread-exit
// clean-up included: the TLS library frees its per-thread state there, and that
// must not overlap the library's own clean-up when the program exits. Call it
// only once every procedure has returned or is returning; it blocks for as long
// as one still runs.
void JoinThreads();

enum class ThreadState { Unknown, Running, Finished };

// What became of the thread that StartThread returned `handle` for; Unknown for
// any number StartThread did not return.
ThreadState QueryThread(std::int32_t handle);

// ---- Time -----------------------------------------------------------------------

// Milliseconds since 1970-01-01 00:00 UTC as decimal text (13 digits today),
// taken from a fresh script engine ("ScriptControl"); "" when the engine cannot
// be created or run.
std::string MillisecondTimestamp();

// The current local time as an OLE automation date: days since 1899-12-30
// 00:00, the fraction being the time of day.
double CurrentDateTime();

// The text of an OLE automation date (local time, years 100 to 9999, rounded to
// the second): the date part from `datePicture` followed directly by the time
// part from `timePicture`. A picture shorter than 3 bytes gives no part; a date
// out of range, or two short pictures, give "". `force24Hour` = 1 makes h and hh
// count hours 0 to 23.
//
// Date pictures: d dd (day), ddd dddd (weekday, zh-CN: 周五 星期五), M MM
// (month), MMM MMMM (zh-CN: 7月 七月), y yy (year in the century, without and
// with a leading zero), yyyy (the whole year). Time pictures: h hh (hour 1 to
// 12), H HH (0 to 23), m mm, s ss, t tt (上/下, 上午/下午). One letter: no
// leading zero; two: two digits. Text between apostrophes is copied as it is
// ('' is one apostrophe), and so is every other character; a double-byte
// character is never read as picture letters.
std::string FormatDateTime(double dateTime, const std::string& datePicture = "",
                           const std::string& timePicture = "", int force24Hour = 0);

// ---- Waiting --------------------------------------------------------------------

// `duration` times the unit's milliseconds: unit 0 ms, 1 s, 2 min, 3 h, any other
// value is itself the multiplier. Computed in floating point and truncated; 0
// when not positive, and at most 10^12 (about 31 years).
long long DelayMilliseconds(int duration, long long unit = 0);

// Waits DelayMilliseconds(duration, unit); 0 returns at once.
// On the UI thread the window keeps working during the wait (a nested event
// loop); elsewhere the thread sleeps. Never spins. Returns true.
bool DelayWithEvents(int duration, long long unit = 0);

// ---- File sizes -----------------------------------------------------------------

// The size of the file at `path`: decimal bytes, or with `formatted` a short text
// such as "532 B", "1.20 MB" (ByteSizeText with "字节" written "B", and a zero
// size as "0"). A missing or unreadable file, or a folder, gives "0".
//
// `path` is a code page 936 text and names the file whose Linux name is its
// UTF-8 form, the way the program's texts name files everywhere. A caller that
// holds a Linux file name (UTF-8 bytes, e.g. from ProgramDirectory) converts it
// to a 936 text first.
std::string FileSizeText(const std::string& path, bool formatted = false);

// A byte count as the system writes it: below 1024 "N 字节", else three
// significant digits, truncated, with KB, MB, GB, TB, PB or EB (1024 based):
// "1.30 KB", "22.9 KB", "999 KB", "0.97 MB". A negative count gives "".
std::string ByteSizeText(std::int64_t bytes);

}  // namespace liverec
