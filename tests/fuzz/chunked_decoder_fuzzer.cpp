// The chunked decoder (capture/chunked_decoder.h) on arbitrary bodies, read in
// one piece and in two: the network may split a body anywhere, and the bytes
// decoded and the verdict must not depend on where.
//
// Input: two option bytes (little-endian: where the body is split, modulo its
// length + 1), then the chunked body.

#include <span>
#include <string>
#include <vector>

#include "capture/chunked_decoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

struct Decoded {
  std::string body;
  bool failed = false;
  bool finished = false;
};

// Decodes `body` handed over in the given pieces, in order.
Decoded DecodePieces(const std::vector<ChunkedDecoder::Bytes>& pieces) {
  ChunkedDecoder decoder;
  Decoded decoded;
  for (const ChunkedDecoder::Bytes piece : pieces) {
    std::vector<ChunkedDecoder::Bytes> spans;
    const bool accepted = decoder.Decode(piece, spans);
    Require(accepted == !decoder.Failed(), "Decode says whether the decoder has failed");
    for (const ChunkedDecoder::Bytes span : spans) {
      Require(span.data() >= piece.data() && span.data() + span.size() <= piece.data() + piece.size(),
              "decoded bytes lie in the piece they came from");
      decoded.body.append(reinterpret_cast<const char*>(span.data()), span.size());
    }
  }
  decoded.failed = decoder.Failed();
  decoded.finished = decoder.Finished();
  Require(!(decoded.failed && decoded.finished), "a decoder is either failed or finished");
  return decoded;
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  const unsigned low = input.Byte();
  const unsigned high = input.Byte();
  const std::string_view rest = input.Rest();
  const ChunkedDecoder::Bytes body(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  const std::size_t split = (high << 8 | low) % (body.size() + 1);

  const Decoded whole = DecodePieces({body});
  const Decoded halves = DecodePieces({body.first(split), body.subspan(split)});
  Require(whole.body.size() <= body.size(), "decoding never adds bytes");
  Require(halves.body == whole.body, "a split body decodes to the same bytes");
  Require(halves.failed == whole.failed && halves.finished == whole.finished,
          "a split body gets the same verdict");
  return 0;
}
