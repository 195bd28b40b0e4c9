#pragma once
// The capture's failures in the diagnostic log (platform/log.h): the texts that say
// in detail why a system or TLS call failed, and the line that reports it. Any
// thread.

#include <string>

namespace liverec {

// The system's description of an errno value ("Connection refused").
std::string ErrnoText(int error_number);

// The TLS library's queued errors of this thread, oldest first, separated by "; ",
// taken off the queue; "no TLS error reported" when there are none.
std::string TakeTlsErrors();

// Writes `message` to the diagnostic log as a warning of the component "capture".
void LogCaptureWarning(const std::string& message);

}  // namespace liverec
