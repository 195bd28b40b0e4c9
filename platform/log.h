#pragma once
// The diagnostic log: one line per event on standard error, with a level and the
// name of the part that speaks, so that a user's report says what happened:
//
//   liverec: warning: capture: connecting to 127.0.0.9:443 failed: connection refused
//
// It is off by default. LIVEREC_LOG=error|warning|info|debug in the environment
// (read once, at the first call) or SetLogLevel turns it on up to that level.
// Messages are UTF-8; control characters in them (text from the network may carry
// terminal escape sequences) are written escaped, so a line is always one line.
//
// Threads: any thread may log, also several at once; each line is written whole.

#include <string>
#include <string_view>

namespace liverec {

enum class LogLevel { kOff, kError, kWarning, kInfo, kDebug };

// Shows messages up to `level` from now on; kOff silences the log.
void SetLogLevel(LogLevel level);

// True when a message of `level` would be written: callers that build a costly
// message ask first.
bool LogEnabled(LogLevel level);

// Writes one line when `level` is enabled. `component` names the speaker
// ("capture", "http", "resolve", "record", ...).
void Log(LogLevel level, std::string_view component, std::string_view message);

// `text` (UTF-8) with every control character (C0, DEL, C1) written as \xNN and
// every backslash as \\, so that no text from outside can move the cursor, change
// colours or start a line of its own on a terminal. Invalid UTF-8 bytes are
// written as \xNN too.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace liverec
