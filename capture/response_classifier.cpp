/*
 * Decides from a response's first bytes whether it carries an FLV stream, and passes that stream's
 * bytes on as spans appended to `file`. Feed dispatches on verdict and phase. A response that
 * opens with the FLV signature is a stream with no head. Otherwise bytes collect in head_ until
 * the blank line that ends an HTTP head, the head's status, chunked coding and Content-Length are
 * read, and the body is searched for the signature up to search_limit_. Chunked bodies pass
 * through decoder_ both while searching and after, and once the verdict is rejected, ended or
 * broken, further pieces are ignored.
 */
#include "capture/response_classifier.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace liverec {
namespace {

using Bytes = ResponseClassifier::Bytes;

constexpr std::string_view kFlvSignature = "FLV";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string_view AsText(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

Bytes AsBytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Text made only of spaces and tabs gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `visit(value)` for each header line of `head` named `name` (ASCII case
// ignored), in order, until it returns true; true when one did.
template <typename Visit>
bool AnyHeader(std::string_view head, std::string_view name, Visit visit) {
  std::size_t at = 0;
  while (at < head.size()) {
    // A last line without CRLF runs to the head's end; `at` then passes the size and the loop
    // stops.
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the status line and the empty line before the head's end, are
    // skipped.
    if (colon == std::string_view::npos) continue;
    if (EqualsIgnoreAsciiCase(TrimBlanks(line.substr(0, colon)), name) && visit(TrimBlanks(line.substr(colon + 1)))) {
      return true;
    }
  }
  return false;
}

// "HTTP/1.1 404 Not Found" gives 404; 0 when the head does not begin with a status line.
int StatusCode(std::string_view head) {
  if (!head.starts_with("HTTP/")) return 0;
  const std::size_t space = head.find(' ');
  // The space must be followed by three characters, so "HTTP/1.1 20" gives 0.
  if (space == std::string_view::npos || head.size() < space + 4) return 0;
  int code = 0;
  for (const char digit : head.substr(space + 1, 3)) {
    if (digit < '0' || digit > '9') return 0;
    code = code * 10 + (digit - '0');
  }
  return code;
}

bool SaysChunked(std::string_view head) {
  return AnyHeader(head, "Transfer-Encoding", [](std::string_view value) {
    return FindText(value, "chunked", 1, CaseMode::IgnoreAscii) > 0;
  });
}

// The first Content-Length of the head; nullopt when there is none or it is no
// number.
std::optional<std::uint64_t> ContentLength(std::string_view head) {
  std::optional<std::uint64_t> length;
  AnyHeader(head, "Content-Length", [&length](std::string_view value) {
    // At most 18 digits keeps the number below 10^18, inside 64 bits. Returning true in every case
    // stops at the first Content-Length, whether valid or not.
    if (value.empty() || value.size() > 18) return true;
    std::uint64_t number = 0;
    for (const char digit : value) {
      if (digit < '0' || digit > '9') return true;
      number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    length = number;
    return true;
  });
  return length;
}

}  // namespace

ResponseClassifier::Verdict ResponseClassifier::Feed(Bytes piece, std::vector<Bytes>& file) {
  switch (verdict_) {
    case Verdict::kUndecided:
      switch (phase_) {
        case Phase::kStart:
          FeedStart(piece, file);
          break;
        case Phase::kHead:
          FeedHead(piece, file);
          break;
        case Phase::kBody:
          FeedBody(piece, file);
          break;
      }
      break;
    case Verdict::kStream:
      FeedStream(piece, file);
      break;
    case Verdict::kRejected:
    case Verdict::kStreamEnded:
    case Verdict::kStreamBroken:
      break;
  }
  return verdict_;
}

// For a response cut off before more bytes arrive, picks the error from how far it got: a head
// that ended with a non-2xx status gives kHttpStatus, a searched body without the signature gives
// kNotFlv, and anything earlier gives `otherwise`.
CaptureError ResponseClassifier::RejectionWithoutMore(CaptureError otherwise) const {
  if (verdict_ == Verdict::kRejected) return rejection_;
  if (verdict_ != Verdict::kUndecided || phase_ != Phase::kBody) return otherwise;
  if (status_ != 0 && (status_ < 200 || status_ > 299)) return CaptureError::kHttpStatus;
  return body_searched_ > 0 ? CaptureError::kNotFlv : otherwise;
}

void ResponseClassifier::FeedStart(Bytes piece, std::vector<Bytes>& file) {
  const std::size_t had = head_.size();
  // head_ holds the signature bytes matched so far. For example, "FL" in one piece and "V..." in
  // the next compares just one byte, the V.
  const std::size_t compared = std::min(piece.size(), kFlvSignature.size() - had);
  if (AsText(piece.first(compared)) != kFlvSignature.substr(had, compared)) {
    // The bytes already matched stay in head_ and become the start of the HTTP head.
    phase_ = Phase::kHead;
    FeedHead(piece, file);
    return;
  }
  if (had + compared < kFlvSignature.size()) {
    head_.append(AsText(piece));
    return;
  }
  // A stream without a head: everything from its first byte on is the stream.
  verdict_ = Verdict::kStream;
  if (had > 0) file.push_back(AsBytes(head_));
  FeedStream(piece, file);
}

void ResponseClassifier::FeedHead(Bytes piece, std::vector<Bytes>& file) {
  const std::size_t had = head_.size();
  // The head's end may straddle two pieces: search from just before the new bytes.
  const std::size_t from = had >= kHeadEnd.size() - 1 ? had - (kHeadEnd.size() - 1) : 0;
  head_.append(AsText(piece.first(std::min(piece.size(), kMaxHeadBytes - had))));
  const std::size_t end = head_.find(kHeadEnd, from);
  if (end == std::string::npos) {
    if (head_.size() >= kMaxHeadBytes) Reject(CaptureError::kNotFlv);
    return;
  }
  // Dropping what follows the head leaves the body's start in the piece. With had 10 and the end
  // found at 40, head_ keeps 44 bytes and the body begins at piece offset 34.
  head_.resize(end + kHeadEnd.size());
  status_ = StatusCode(head_);
  chunked_ = SaysChunked(head_);
  if (!chunked_) {
    if (const auto length = ContentLength(head_)) {
      search_limit_ = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kMaxBytesBeforeSignature));
    }
  }
  phase_ = Phase::kBody;
  // A Content-Length of 0 leaves no body to search.
  if (search_limit_ == 0) {
    RejectBody();
    return;
  }
  FeedBody(piece.subspan(head_.size() - had), file);
}

void ResponseClassifier::FeedBody(Bytes piece, std::vector<Bytes>& file) {
  if (!chunked_) {
    SearchSignature(piece, file);
    return;
  }
  decoded_.clear();
  const bool valid = decoder_.Decode(piece, decoded_);
  // Everything decoded lies before a framing fault or the body's end.
  for (const Bytes& part : decoded_) {
    if (verdict_ == Verdict::kUndecided) {
      SearchSignature(part, file);
    } else if (verdict_ == Verdict::kStream) {
      file.push_back(part);
    }
  }
  // A rejection made during the search keeps its own reason instead of taking a framing one.
  if (verdict_ == Verdict::kRejected) return;
  if (!valid) {
    if (verdict_ == Verdict::kStream) {
      verdict_ = Verdict::kStreamBroken;
    } else {
      Reject(CaptureError::kBadFraming);
    }
  } else if (decoder_.Finished()) {
    if (verdict_ == Verdict::kStream) {
      verdict_ = Verdict::kStreamEnded;
    } else {
      RejectBody();
    }
  }
}

void ResponseClassifier::FeedStream(Bytes piece, std::vector<Bytes>& file) {
  if (!chunked_) {
    if (!piece.empty()) file.push_back(piece);
    return;
  }
  if (!decoder_.Decode(piece, file)) {
    verdict_ = Verdict::kStreamBroken;
  } else if (decoder_.Finished()) {
    verdict_ = Verdict::kStreamEnded;
  }
}

void ResponseClassifier::SearchSignature(Bytes body, std::vector<Bytes>& file) {
  // Limits this search to what remains of the budget. A body whose budget runs out is rejected, so
  // the subtraction does not go below zero.
  const Bytes searchable = body.first(std::min(body.size(), search_limit_ - body_searched_));
  // A signature that began in the bytes before: the joint holds them and the first
  // bytes of these, so a match that starts within the tail straddles the two.
  std::string joint = body_tail_;
  joint.append(AsText(searchable.first(std::min<std::size_t>(searchable.size(), kFlvSignature.size() - 1))));
  // For example, a tail "FL" followed by "V" gives a match at 0, which lies inside the tail, so
  // the signature straddles the two bodies.
  const std::size_t straddling = joint.find(kFlvSignature);
  if (straddling < body_tail_.size()) {
    verdict_ = Verdict::kStream;
    file.push_back(AsBytes(std::string_view(body_tail_).substr(straddling)));
    // The whole body follows the tail's part, including any bytes past the search limit.
    if (!body.empty()) file.push_back(body);
    return;
  }
  const std::size_t found = AsText(searchable).find(kFlvSignature);
  if (found != std::string_view::npos) {
    verdict_ = Verdict::kStream;
    file.push_back(body.subspan(found));
    return;
  }
  body_searched_ += searchable.size();
  joint = body_tail_;
  joint.append(AsText(searchable.last(std::min<std::size_t>(searchable.size(), kFlvSignature.size() - 1))));
  // Keeps the last two searched bytes across bodies, so that a signature split over a later joint
  // is still found.
  body_tail_ = joint.substr(joint.size() - std::min(joint.size(), kFlvSignature.size() - 1));
  if (body_searched_ >= search_limit_) RejectBody();
}

void ResponseClassifier::RejectBody() {
  // A status of 0 (no status line) counts as no error status.
  const bool error_status = status_ != 0 && (status_ < 200 || status_ > 299);
  Reject(error_status ? CaptureError::kHttpStatus : CaptureError::kNotFlv);
}

void ResponseClassifier::Reject(CaptureError reason) {
  verdict_ = Verdict::kRejected;
  rejection_ = reason;
}

}  // namespace liverec
