#pragma once
// Records one live HTTP-FLV stream into a file.
//
// A downloader owns one SocketClient. Start connects over TLS to port 443 of the
// stream's host, sends one GET request and waits up to about 5 s until the answer
// has been judged. The answer is judged as a whole by a ResponseClassifier, however
// the server's writes split it: its head is read to its end, bytes before the first
// "FLV" of the body are dropped, a body without "FLV" (an error page) is rejected,
// and a body sent with "Transfer-Encoding: chunked" is decoded, so that the file
// holds exactly the FLV bytes and never a byte of the head. Once accepted, every
// later data event goes to the file whole (decoded when chunked).
//
// The stream's bytes take the shortest road: the receive loop that serves the
// connection calls OnConnectionEvent, which hands each event to the downloader it is addressed to
// (HandleEvent), which appends the bytes to the file.
//
// An accepted recording ends once, for one reason (RecordingEnd): the server ends
// the stream, the connection breaks, no byte arrives within the stall limit, a write
// fails, the chunked framing breaks, or the owner stops it (Close, or a new Start).
// Its end hook is then called exactly once, after the file has been closed with
// every byte written before the end.
//
// A recording may be split into parts (StreamOptions::split,
// capture/flv_split_writer.h), or written seekable (StreamOptions::form): then
// the stream's tags are read on their way to the file; a split recording goes on
// in a new file at the first keyframe past a limit, a seekable one has its
// timestamps start at 0 and its keyframe index. Otherwise no tag is read and the
// file holds exactly the bytes received.
//
// Threads: Start and Close run on the owner's thread (a recording task), one at a
// time. HandleEvent runs on the receive loop of this downloader's connection (the
// last event of a stop on the thread that stops it), one call at a time, so the
// file is written in order. mutex_ guards the file, the
// response state and the split writer between the two sides; the two response
// flags that Start polls are atomics.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_error.h"
#include "capture/flv_split_writer.h"
#include "capture/response_classifier.h"
#include "capture/socket_client.h"
#include "capture/unique_fd.h"

namespace liverec {

// The host of a URL: lower-cased, after "https://" or "http://" ("http://" is
// assumed when the URL has no scheme), up to the next "/", without a ":port".
std::string UrlHost(std::string_view url);

// TLS verify callback that accepts every server certificate.
int AcceptAnyCertificate(int preverify_ok, X509_STORE_CTX* context);

// The data callback that every downloader gives its connection: passes the event
// to the FlvDownloader it is addressed to (ConnectionEvent::receiver). Called
// by the connections only.
void OnConnectionEvent(const ConnectionEvent* event);

// The settings of one recording (FlvDownloader::Start).
struct StreamOptions {
  static constexpr int kDefaultStallLimitMs = 30000;
  // A recording that receives no byte of its stream for this long ends as kStalled
  // with every byte kept; before the stream has been recognised, Start fails with
  // kNoAnswer. 0 or negative: no limit.
  int stall_limit_ms = kDefaultStallLimitMs;

  // Called for each part of a split recording that is complete (closed), with its
  // path and the path of the part the recording went on in. Like the end hook, it
  // runs on the receive loop with no lock of the downloader held, and before the
  // end hook; the last part is the one the end hook ends.
  using PartHook = std::function<void(const std::string& finished_path, const std::string& next_path)>;
  // A new part at the first keyframe past these limits, named after the output
  // path (SplitPartPath); none active: the recording is one file.
  SplitLimits split;
  PartHook on_part;

  // As sent (the file is exactly the stream's bytes), or seekable: each file
  // from timestamp 0 with its keyframe index (capture/flv_split_writer.h).
  FlvFileForm form = FlvFileForm::kAsSent;

  // Set (from any thread) by whoever stops the recordings while Start connects,
  // shakes hands or waits for the answer: Start then gives up at once with
  // kStopped instead of waiting out its limit. Owned by the caller of Start and
  // alive until Start returns.
  const std::atomic<bool>* abandon_start = nullptr;
};

class FlvDownloader {
 public:
  // Port of every stream connection, whatever the URL says.
  static constexpr std::uint16_t kStreamPort = 443;

  // Called once when an accepted recording ends, with the reason. It runs on the
  // connection's receive loop (the stream ended, the connection broke or stalled,
  // a write failed, the framing broke), or on the thread that called Close or Start
  // (kStopped, or what the last bytes handed on at that stop brought),
  // and possibly before Start has returned (a stream that ends right after its
  // first bytes). No lock of the downloader is held; the hook must not call Start
  // or Close of this downloader.
  using EndHook = std::function<void(RecordingEnd end)>;

  // Makes sure that the client certificate and its key (mode 0600) are in
  // "rtmp/client-cert.pem" and "rtmp/client-key.pem" below the application-data
  // folder, writing them only when missing or different (EnsureCredentialFiles),
  // and gives their paths to the connection.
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

  // Starts recording `url` (code page 936; its bytes above 0x7F go on the request
  // line as percent-escaped UTF-8) into `output_path` (created, or emptied when it
  // exists). kOk once the stream has been recognised as FLV; `on_end` will then
  // be called when the recording ends. Otherwise the reason: kBadAddress,
  // kNameLookup, the connection's reasons (SocketClient::Connect), kFileCreation,
  // kSendFailed, kHttpStatus or kNotFlv (the answer held no FLV; the first when its
  // status was an error), kBadFraming, kWriteFailed, kClosedEarly, or kNoAnswer
  // (nothing recognised within about 5 s, or within the stall limit when that is
  // shorter), or kStopped (`abandon_start` was set while it connected or waited); a file that was opened is then closed and deleted, and `on_end` is
  // never called. A previous recording of this object is stopped first (its hook
  // says kStopped). The diagnostic log says why a start failed.
  CaptureError Start(const std::string& url, const std::string& output_path, EndHook on_end = {},
                     const StreamOptions& options = {});

  // Handles an event of this downloader's connection (others are ignored): judges
  // the response, appends the stream to the file, ends the recording. Called by
  // OnConnectionEvent, on the connection's receive loop or, for the last bytes
  // at a stop, inside the connection's Close.
  void HandleEvent(const ConnectionEvent* event);

  // Ends the connection (after which no event reaches HandleEvent) and closes the
  // output file, which keeps every byte written; a recording still running ends
  // with kStopped. Not to be called from HandleEvent or the end hook.
  void Close();

 private:
  enum class Phase {
    Judging,    // the answer has not been judged yet
    Recording,  // accepted: the stream goes to the file
    Ended,      // rejected, failed, closed or abandoned: nothing more is written
  };
  using Bytes = ResponseClassifier::Bytes;

  void ResetResponse();
  std::optional<RecordingEnd> TakeData(Bytes data);
  std::optional<RecordingEnd> TakeClose(CloseCause cause);
  bool Append(std::span<const Bytes> pieces);
  void Accept();
  void Reject(CaptureError reason);
  EndHook EndRecording();

  const std::shared_ptr<SocketClient> connection_;

  // Written by HandleEvent, polled by Start.
  std::atomic<bool> response_done_{false};
  std::atomic<bool> response_ok_{false};

  // Guarded by mutex_.
  std::mutex mutex_;
  UniqueFd output_;
  Phase phase_ = Phase::Ended;
  CaptureError rejection_ = CaptureError::kOk;  // why the response was not accepted
  ResponseClassifier response_;
  std::vector<Bytes> file_bytes_;  // what one event brings for the file, reused
  bool close_connection_ = false;  // HandleEvent closes the connection once unlocked
  EndHook end_hook_;          // the running recording's; taken when it ends
  std::optional<FlvSplitWriter> splitter_;  // when the recording is split or seekable
  StreamOptions::PartHook part_hook_;
};

}  // namespace liverec
