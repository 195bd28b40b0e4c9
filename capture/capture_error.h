#pragma once
// Why a stream connection or a recording could not be started, and why an
// accepted recording ended. Each family maps to short English text through one
// function; the detail of a failure (host, system error text) goes to the
// diagnostic log where it happens.

#include <string_view>

namespace liverec {

// The result of SocketClient::Connect and FlvDownloader::Start.
enum class CaptureError {
  kOk,
  kBadAddress,          // the URL or host cannot be used (empty, control characters, no host)
  kNameLookup,          // the host name does not resolve
  kRefused,             // nothing accepts connections at the address
  kConnectFailed,       // the connection failed another way (network unreachable, ...)
  kTimeOut,             // the connect or the TLS handshake did not finish within its limit
  kTlsLibraryMissing,   // the TLS libraries could not be loaded
  kTlsCredentials,      // the client certificate or its key did not load or do not match
  kTlsHandshake,        // the server broke off or refused the TLS handshake
  kSystemResources,     // no socket, wake-up descriptor or thread could be made
  kSendFailed,          // the request could not be written
  kHttpStatus,          // the answer was an HTTP error (a 404 page, say) without a stream
  kNotFlv,              // the answer carried no FLV stream
  kBadFraming,          // the chunked framing of the answer broke before the stream began
  kClosedEarly,         // the server closed the connection before the stream began
  kNoAnswer,            // no stream was recognised within the wait
  kFileCreation,        // the output file could not be created
  kWriteFailed,         // writing the output file failed before the stream was accepted
  kStopped,             // the recordings were being stopped, so nothing was started
};

// "connection refused", ...; "no error" for kOk.
std::string_view CaptureErrorText(CaptureError error);

// How an accepted recording ended. Reported once per recording (FlvDownloader).
enum class RecordingEnd {
  kStreamEnded,       // the server ended the stream (closed the connection, or sent the
                      // last chunk of a chunked body)
  kConnectionFailed,  // the connection broke: a read error or a reset
  kStalled,           // no byte of the stream arrived within the stall limit
  kWriteFailed,       // writing the output file failed (a full disk, say)
  kBadFraming,        // the chunked framing of the body broke
  kStopped,           // the owner ended it (Close)
};

// "stream ended", "connection failed", "stalled", "write failed", "chunked framing
// broke", "stopped".
std::string_view RecordingEndText(RecordingEnd end);

// True when the recording died instead of ending: the connection broke or stalled,
// a write failed or the framing broke. A stream that the server ended, or a
// recording its owner stopped, has not failed.
bool RecordingEndIsFailure(RecordingEnd end);

}  // namespace liverec
