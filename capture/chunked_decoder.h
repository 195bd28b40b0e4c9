#pragma once
// Streaming decoder of an HTTP/1.1 chunked body.
//
// The body arrives in pieces that may split it anywhere: inside a chunk-size line,
// between a chunk's data and its CR LF, inside the trailer. Decode hands back the
// spans of each piece that are body bytes, without copying them; only the size
// lines and the trailer are looked at byte by byte. Line ends may be CR LF or a
// bare LF; chunk extensions are skipped.
//
// One object per body, used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace liverec {

class ChunkedDecoder {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // Appends to `body` the parts of `piece` that are body bytes, in order; they point
  // into `piece`. Returns false when the piece breaks the chunked syntax: the
  // decoder then stays failed and takes nothing more (spans found before the fault
  // are still appended). After the last chunk and its trailer, further bytes are
  // ignored.
  bool Decode(Bytes piece, std::vector<Bytes>& body);

  bool Failed() const { return state_ == State::Failed; }
  // The last chunk (size 0) and the trailer after it have been read.
  bool Finished() const { return state_ == State::Finished; }

 private:
  enum class State {
    SizeStart,    // before the first hex digit of a chunk-size line
    Size,         // among the hex digits
    Extension,    // after the digits, up to the end of the line
    Data,         // inside a chunk's data
    DataEnd,      // the line end after the data
    DataEndLf,    // its LF after a CR
    TrailerStart, // at the start of a trailer line (an empty one ends the body)
    TrailerCr,    // a CR at the start of a trailer line
    TrailerLine,  // inside a trailer line
    Finished,
    Failed,
  };

  void EndSizeLine();

  State state_ = State::SizeStart;
  std::uint64_t remaining_ = 0;  // size being read, then data bytes left in the chunk
};

}  // namespace liverec
