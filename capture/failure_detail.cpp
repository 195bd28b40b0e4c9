/*
 * Turns errno values and the TLS library's per-thread error queue into text, and writes capture
 * warnings to the diagnostic log.
 */
#include "capture/failure_detail.h"

#include <cstring>

#include "capture/tls_library.h"
#include "platform/log.h"

namespace liverec {

std::string ErrnoText(int error_number) {
  // strerrordesc_np, unlike strerror, keeps no state: safe on every thread.
  const char* text = ::strerrordesc_np(error_number);
  // A number with no description reads as "error N".
  return text != nullptr ? text : "error " + std::to_string(error_number);
}

std::string TakeTlsErrors() {
  const TlsLibrary& tls = TlsLibrary::Instance();
  if (!tls.Loaded()) return "TLS library not loaded";
  std::string text;
  // Each call pops one queued code; 0 means the queue is empty.
  for (unsigned long code = tls.ERR_get_error(); code != 0; code = tls.ERR_get_error()) {
    char line[256];
    // The _n form cuts a long message to fit the 256-byte line.
    tls.ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no TLS error reported" : text;
}

void LogCaptureWarning(const std::string& message) { Log(LogLevel::kWarning, "capture", message); }

}  // namespace liverec
