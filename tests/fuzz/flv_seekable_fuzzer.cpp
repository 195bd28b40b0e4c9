// The seekable form of a recording (capture/flv_split_writer.h with
// FlvFileForm::kSeekable), as `liverec fix` uses it on files from anywhere, on
// arbitrary streams: written whole and split in two at any point, a stream
// gives the same file, and the writer reports no failure; the metadata readers
// take the stream's first bytes as a tag without harm.
//
// Input: two option bytes (little-endian: where the stream is split, modulo its
// length + 1), one option byte (odd: a cut last tag is left out, as a repair
// does; even: kept, as a recording does), then the stream.

#include <sys/mman.h>
#include <unistd.h>

#include <span>
#include <string>

#include "capture/flv_metadata.h"
#include "capture/flv_split_writer.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

// The file the writer makes of `stream` handed over in two pieces, split at `at`.
std::string WriteSeekable(std::span<const std::uint8_t> stream, std::size_t at, CutTail tail) {
  UniqueFd file(::memfd_create("flv", MFD_CLOEXEC));
  Require(file.valid(), "a memory file can be made");
  // A small index, so that its thinning runs too.
  FlvSplitWriter writer({}, "fuzz.flv", FlvFileForm::kSeekable, tail, 3);
  for (const FlvSplitWriter::Bytes piece : {stream.first(at), stream.subspan(at)}) {
    Require(writer.Write({&piece, 1}, file) == CaptureError::kOk, "a write to memory succeeds");
  }
  Require(writer.Finish(file) == CaptureError::kOk, "finishing in memory succeeds");
  std::string bytes;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, offset);
    Require(got >= 0, "the memory file reads back");
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  const unsigned low = input.Byte();
  const unsigned high = input.Byte();
  const CutTail tail = input.Byte() % 2 == 1 ? CutTail::kDrop : CutTail::kKeep;
  const std::string_view rest = input.Rest();
  const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  const std::size_t at = (high << 8 | low) % (stream.size() + 1);

  const std::string whole = WriteSeekable(stream, stream.size(), tail);
  Require(WriteSeekable(stream, at, tail) == whole, "the file does not depend on where the stream was split");
  if (tail == CutTail::kKeep && !rest.starts_with("FLV")) {
    Require(whole == rest, "a stream that is no FLV is written as sent");
  }
  ReadStreamProperties(rest.substr(std::min<std::size_t>(rest.size(), 13)));
  ReadMetadataFacts(rest.substr(std::min<std::size_t>(rest.size(), 13)));
  return 0;
}
