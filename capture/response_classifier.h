#pragma once
// Judges the answer to the stream request and picks out the bytes that belong in
// the recording.
//
// The answer is fed in whatever pieces the connection happens to read. The verdict
// and the bytes for the file depend only on the answer's bytes, never on where the
// pieces split them:
//  - An answer that begins with "FLV" is a stream without a head and is taken whole.
//  - Any other answer begins with a head that ends at its first empty line (CR LF
//    CR LF) within the first kMaxHeadBytes bytes; an answer whose head does not end
//    there is no stream (kNotFlv). No byte of a head ever reaches the file.
//  - The body (decoded when the head names "Transfer-Encoding: chunked") is the
//    stream from its first "FLV" on; the bytes before it are dropped. The signature
//    must lie within the first kMaxBytesBeforeSignature bytes of the body, and
//    within its Content-Length when the head gives one (chunked bodies ignore it).
//  - A body that ends (its Content-Length or its last chunk has come) or passes that
//    bound without the signature is rejected: kHttpStatus when the head's status is
//    not 2xx (an error page), else kNotFlv. Chunked framing that breaks before the
//    signature: kBadFraming.
//  - Once accepted, every later byte goes to the file (decoded when chunked); only
//    the end of a chunked body and a break of its framing are still noticed.
//
// Pure: no input or output, no clock, no lock. One object per answer, used by one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/chunked_decoder.h"

namespace liverec {

class ResponseClassifier {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // A head must end within this many bytes of the answer's start.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  // The FLV signature must lie within this many bytes of the body's start.
  static constexpr std::size_t kMaxBytesBeforeSignature = 64 * 1024;

  enum class Verdict {
    kUndecided,     // more bytes are needed
    kRejected,      // no stream: rejection() says why; later bytes are ignored
    kStream,        // accepted: the stream's bytes go to the file
    kStreamEnded,   // accepted, and the chunked body's last chunk has come; later
                    // bytes are ignored
    kStreamBroken,  // accepted, then the chunked framing broke; the bytes decoded
                    // before the fault were handed out, later bytes are ignored
  };

  // Takes the next piece of the answer and appends to `file`, in order, the bytes of
  // it (or kept from earlier pieces) that belong in the recording. The spans point
  // into `piece` or into this object and stay valid until the next Feed or the
  // object's end. Returns the verdict after the piece.
  Verdict Feed(Bytes piece, std::vector<Bytes>& file);

  Verdict verdict() const { return verdict_; }

  // Why the answer was rejected; kOk unless verdict() is kRejected.
  CaptureError rejection() const { return rejection_; }

  // Why an answer that is still undecided is no stream when nothing more comes (the
  // connection closed, or the wait for the stream ended): kHttpStatus when a whole
  // head with an error status has come, kNotFlv when body bytes without the
  // signature have, otherwise `otherwise`.
  CaptureError RejectionWithoutMore(CaptureError otherwise) const;

  // The status code of the head ("HTTP/1.1 404 Not Found" gives 404); 0 before the
  // head has ended, for an answer without a head, or a head without a status line.
  int status() const { return status_; }

 private:
  enum class Phase {
    kStart,  // the answer's first bytes, while they may still begin "FLV"
    kHead,   // inside the head
    kBody,   // the body before its signature
  };

  void FeedStart(Bytes piece, std::vector<Bytes>& file);
  void FeedHead(Bytes piece, std::vector<Bytes>& file);
  void FeedBody(Bytes piece, std::vector<Bytes>& file);
  void FeedStream(Bytes piece, std::vector<Bytes>& file);
  void SearchSignature(Bytes body, std::vector<Bytes>& file);
  void RejectBody();
  void Reject(CaptureError reason);

  Verdict verdict_ = Verdict::kUndecided;
  CaptureError rejection_ = CaptureError::kOk;
  Phase phase_ = Phase::kStart;

  // The answer's first bytes, then the head while it is read; afterwards the
  // fewer than three bytes of a stream without a head that came before its piece.
  std::string head_;
  int status_ = 0;
  bool chunked_ = false;
  // Bytes of the body that may hold the signature: its Content-Length when the
  // head gives one, at most kMaxBytesBeforeSignature.
  std::size_t search_limit_ = kMaxBytesBeforeSignature;
  std::size_t body_searched_ = 0;  // body bytes looked at without finding the signature
  std::string body_tail_;          // the last (at most two) of them: a signature may
                                   // begin there and end in the next bytes
  ChunkedDecoder decoder_;
  std::vector<Bytes> decoded_;     // a piece's decoded body, reused
};

}  // namespace liverec
