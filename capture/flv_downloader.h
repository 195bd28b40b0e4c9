#pragma once
// Records one live HTTP-FLV stream into a file.
//
// A downloader owns one SocketClient. Start connects over TLS to port 443 of the
// stream's host, sends one GET request and waits up to about 5 s until the answer
// has been judged. Judging looks at the response head (which may arrive in pieces)
// and the start of its body: bytes before the first "FLV" of the body are dropped,
// and a body without "FLV" (an error page) is rejected. A body sent with
// "Transfer-Encoding: chunked" is decoded, so that the file holds exactly the FLV
// bytes. Once accepted, every later data event goes to the file whole (decoded when
// chunked) and nothing is classified any more.
//
// The stream's bytes take the shortest road: the connection's receive thread calls
// OnConnectionEvent, which hands each event to the downloader it is addressed to
// (HandleEvent), which appends the bytes to the file.
//
// An accepted recording ends once, for one reason (RecordingEnd): the server ends
// the stream, the connection breaks, a write fails, the chunked framing breaks, or
// the owner stops it (Close, or a new Start). Its end hook is then called exactly
// once, after the file has been closed with every byte written before the end.
//
// A recording may be split into parts (Splitting, capture/flv_split_writer.h):
// then the stream's tags are read on their way to the file, and at the first
// keyframe past a limit the recording goes on in a new file. Without splitting no
// tag is read and the file holds exactly the bytes received.
//
// Threads: Start and Close run on the owner's thread (a recording task), one at a
// time. HandleEvent runs on the receive thread of this downloader's connection, so
// the file is written from one thread in order. mutex_ guards the file and the
// response state between the two sides; the two response flags that Start polls
// are atomics.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <mutex>
#include <string>
#include <string_view>

#include "capture/capture_error.h"
#include "capture/chunked_decoder.h"
#include "capture/flv_split_writer.h"
#include "capture/socket_client.h"
#include "capture/unique_fd.h"

namespace liverec {

// The host of a URL: lower-cased, after "https://" or "http://" ("http://" is
// assumed when the URL has no scheme), up to the next "/", without a ":port".
std::string UrlHost(std::string_view url);

// TLS verify callback that accepts every server certificate.
int AcceptAnyCertificate(int preverify_ok, X509_STORE_CTX* context);

// The data callback that every downloader gives its connection: passes the event
// to the FlvDownloader it is addressed to (ConnectionEvent::receiver). Receive
// threads only.
void OnConnectionEvent(const ConnectionEvent* event);

class FlvDownloader {
 public:
  // Port of every stream connection, whatever the URL says.
  static constexpr std::uint16_t kStreamPort = 443;

  // Called once when an accepted recording ends, with the reason. It runs on the
  // connection's receive thread (the stream ended, the connection broke, a write
  // failed, the framing broke), or on the thread that called Close or Start (kStopped),
  // and possibly before Start has returned (a stream that ends right after its
  // first bytes). No lock of the downloader is held; the hook must not call Start
  // or Close of this downloader.
  using EndHook = std::function<void(RecordingEnd end)>;

  // Called for each part of a split recording that is complete (closed), with its
  // path and the path of the part the recording went on in. Like the end hook, it
  // runs on the receive thread with no lock of the downloader held, and before the
  // end hook; the last part is the one the end hook ends.
  using PartHook = std::function<void(const std::string& finished_path, const std::string& next_path)>;
  struct Splitting {
    SplitLimits limits;  // none active: the recording is one file
    PartHook on_part;
  };

  // Writes the client certificate and its key (mode 0600) to "rtmp/client-cert.pem"
  // and "rtmp/client-key.pem" below the application-data folder, replacing each file
  // as a whole, and gives their paths to the connection.
  FlvDownloader();
  // Runs Close.
  ~FlvDownloader();
  FlvDownloader(const FlvDownloader&) = delete;
  FlvDownloader& operator=(const FlvDownloader&) = delete;

  // True when the TLS libraries can be loaded (program directory first, then the
  // system's search path).
  bool CheckTlsFiles() const;

  // This downloader's own connection object, shared with whoever keeps a
  // reference to it (the recorder's pool of connections).
  std::shared_ptr<SocketClient> TakeConnection() const;

  // Starts recording `url` into `output_path` (created, or emptied when it
  // exists). kOk once the stream has been recognised as FLV; `on_end` will then
  // be called when the recording ends. Otherwise the reason: kBadAddress,
  // kNameLookup, the connection's reasons (SocketClient::Connect), kFileCreation,
  // kSendFailed, kHttpStatus or kNotFlv (the answer held no FLV; the first when its
  // status was an error), kBadFraming, kWriteFailed, kClosedEarly, or kNoAnswer
  // (nothing recognised within about 5 s); a file that was opened is then closed
  // and deleted, and `on_end` is never called. A previous recording of this object
  // is stopped first (its hook says kStopped). The diagnostic log says why a start
  // failed. With `splitting`, the recording goes on in parts named after
  // `output_path` (SplitPartPath).
  CaptureError Start(const std::string& url, const std::string& output_path, EndHook on_end = {},
                     Splitting splitting = {});

  // Handles an event of this downloader's connection (others are ignored): judges
  // the response, appends the stream to the file, ends the recording. Called by
  // OnConnectionEvent on the connection's receive thread.
  void HandleEvent(const ConnectionEvent* event);

  // Ends the connection (after which no event reaches HandleEvent) and closes the
  // output file, which keeps every byte written; a recording still running ends
  // with kStopped. Not to be called from HandleEvent or the end hook.
  void Close();

 private:
  enum class Phase {
    AwaitingResponse,  // nothing judged yet, no head seen
    CollectingHead,    // a head that began with "HTTP" has not ended yet
    AwaitingBody,      // the head has ended; the body's first bytes decide
    Recording,         // accepted: everything goes to the file
    Ended,             // rejected, failed, closed or abandoned: nothing more is written
  };
  using Bytes = ChunkedDecoder::Bytes;

  void ResetResponse();
  void ClassifyData(Bytes data);
  void HeadComplete(std::string_view head, Bytes rest);
  void JudgeBody(Bytes raw);
  void Accept();
  void Reject(CaptureError reason);
  CaptureError WriteBody(Bytes raw);
  bool Append(std::span<const Bytes> pieces);
  bool BodyFinished() const;
  EndHook EndRecording();

  const std::shared_ptr<SocketClient> connection_;

  // Written by the receive thread, polled by Start.
  std::atomic<bool> response_done_{false};
  std::atomic<bool> response_ok_{false};

  // Guarded by mutex_.
  std::mutex mutex_;
  UniqueFd output_;
  Phase phase_ = Phase::Ended;
  CaptureError rejection_ = CaptureError::kOk;  // why the response was not accepted
  int status_ = 0;            // the response head's status code, 0 when none was read
  std::string head_;          // the response head while it is collected
  std::string body_start_;    // decoded body bytes before judgement (fewer than 3)
  bool chunked_ = false;
  ChunkedDecoder decoder_;
  bool close_connection_ = false;  // HandleEvent closes the connection once unlocked
  EndHook end_hook_;          // the running recording's; taken when it ends
  std::optional<FlvSplitWriter> splitter_;  // when the recording is split
  PartHook part_hook_;
};

}  // namespace liverec
