/*
 * Maps each CaptureError and RecordingEnd value to the short English text used in log lines, and
 * sorts recording ends into failures and normal ends. Each function is a switch with a case for
 * every enumerator; a value without a case falls through to the fallback after the switch.
 */
#include "capture/capture_error.h"

namespace liverec {

std::string_view CaptureErrorText(CaptureError error) {
  switch (error) {
    case CaptureError::kOk:
      return "no error";
    case CaptureError::kBadAddress:
      return "unusable address";
    case CaptureError::kNameLookup:
      return "name lookup failed";
    case CaptureError::kRefused:
      return "connection refused";
    case CaptureError::kConnectFailed:
      return "connection failed";
    case CaptureError::kTimeOut:
      return "timed out";
    case CaptureError::kTlsLibraryMissing:
      return "TLS library missing";
    case CaptureError::kTlsCredentials:
      return "client credentials unusable";
    case CaptureError::kTlsHandshake:
      return "TLS handshake failed";
    case CaptureError::kSystemResources:
      return "out of system resources";
    case CaptureError::kSendFailed:
      return "request not sent";
    case CaptureError::kHttpStatus:
      return "HTTP error status";
    case CaptureError::kNotFlv:
      return "not an FLV stream";
    case CaptureError::kBadFraming:
      return "chunked framing broke";
    case CaptureError::kClosedEarly:
      return "closed before the stream began";
    case CaptureError::kNoAnswer:
      return "no answer in time";
    case CaptureError::kFileCreation:
      return "output file not created";
    case CaptureError::kWriteFailed:
      return "write failed";
    case CaptureError::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators, which gets empty text.
  return "";
}

std::string_view RecordingEndText(RecordingEnd end) {
  switch (end) {
    case RecordingEnd::kStreamEnded:
      return "stream ended";
    case RecordingEnd::kConnectionFailed:
      return "connection failed";
    case RecordingEnd::kStalled:
      return "stalled";
    case RecordingEnd::kWriteFailed:
      return "write failed";
    case RecordingEnd::kBadFraming:
      return "chunked framing broke";
    case RecordingEnd::kStopped:
      return "stopped";
  }
  return "";
}

bool RecordingEndIsFailure(RecordingEnd end) {
  switch (end) {
    case RecordingEnd::kStreamEnded:
    case RecordingEnd::kStopped:
      // Both are ends that the server or the owner chose, so they are not counted as failures.
      return false;
    case RecordingEnd::kConnectionFailed:
    case RecordingEnd::kStalled:
    case RecordingEnd::kWriteFailed:
    case RecordingEnd::kBadFraming:
      return true;
  }
  // A value outside the enumerators counts as a failure.
  return true;
}

}  // namespace liverec
