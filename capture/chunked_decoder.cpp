/*
 * Decodes a chunked body with a byte-driven state machine whose state and remaining_ count persist
 * across Decode calls, so a size line or line end split between pieces resumes where it stopped.
 * Data bytes are handed out in bulk as spans of the input, while size lines, line ends and the
 * trailer are stepped one byte at a time. Failed and Finished are final: once reached, later bytes
 * change nothing.
 */
#include "capture/chunked_decoder.h"

#include <algorithm>
#include <optional>

namespace liverec {
namespace {

std::optional<unsigned> HexDigit(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return std::nullopt;
}

// Chunk sizes above this are taken as a broken stream rather than a real chunk.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 48;

}  // namespace

// A zero size marks the last chunk, so the trailer follows instead of data.
void ChunkedDecoder::EndSizeLine() {
  state_ = remaining_ == 0 ? State::TrailerStart : State::Data;
}

bool ChunkedDecoder::Decode(Bytes piece, std::vector<Bytes>& body) {
  std::size_t at = 0;
  while (at < piece.size()) {
    if (state_ == State::Failed) return false;
    if (state_ == State::Finished) return true;
    if (state_ == State::Data) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece.size() - at));
      body.push_back(piece.subspan(at, take));
      at += take;
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::DataEnd;
      continue;
    }
    const std::uint8_t byte = piece[at++];
    // Trace of "5\r\nhello\r\n0\r\n\r\n": '5' gives Size with remaining_ 5, '\r' moves to
    // Extension, '\n' to Data, and the five bytes go out as one span. '\r' '\n' then return to
    // SizeStart; '0' '\r' '\n' reach TrailerStart, and the final '\r' '\n' reach Finished.
    switch (state_) {
      case State::SizeStart:
      case State::Size:
        if (const auto digit = HexDigit(byte)) {
          // Checking before the multiply keeps remaining_ below 2^52 plus 16, so adding a digit
          // can never overflow 64 bits.
          if (remaining_ > kMaxChunkBytes) {
            state_ = State::Failed;
          } else {
            remaining_ = remaining_ * 16 + *digit;
            state_ = State::Size;
          }
        } else if (state_ == State::SizeStart) {
          // A size line must begin with a hex digit; a blank or an empty line here fails.
          state_ = State::Failed;
        } else if (byte == '\n') {
          EndSizeLine();
        } else {
          // A CR after the digits also lands here, so CR LF and bare LF end the line alike.
          state_ = State::Extension;
        }
        break;
      case State::Extension:
        if (byte == '\n') EndSizeLine();
        break;
      case State::DataEnd:
        state_ = byte == '\r' ? State::DataEndLf : byte == '\n' ? State::SizeStart : State::Failed;
        break;
      case State::DataEndLf:
        state_ = byte == '\n' ? State::SizeStart : State::Failed;
        break;
      case State::TrailerStart:
        state_ = byte == '\n' ? State::Finished : byte == '\r' ? State::TrailerCr : State::TrailerLine;
        break;
      case State::TrailerCr:
        state_ = byte == '\n' ? State::Finished : State::TrailerLine;
        break;
      case State::TrailerLine:
        if (byte == '\n') state_ = State::TrailerStart;
        break;
      case State::Data:
      case State::Finished:
      case State::Failed:
        break;
    }
  }
  // An empty piece changes nothing and only reports the current state.
  return state_ != State::Failed;
}

}  // namespace liverec
