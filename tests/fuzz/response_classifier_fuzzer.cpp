// The judgement of the stream request's answer (capture/response_classifier.h) on
// arbitrary answers, read in one piece, at up to seven cuts, and byte by byte: the
// server's writes may split an answer anywhere, and neither the verdict nor the
// bytes for the file may depend on where.
//
// Input: one option byte (how many cuts, modulo 8), two option bytes per cut
// (little-endian: where, modulo the answer's length + 1), then the answer.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "capture/response_classifier.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;
using Verdict = ResponseClassifier::Verdict;

struct Judged {
  Verdict verdict = Verdict::kUndecided;
  CaptureError rejection = CaptureError::kOk;
  CaptureError without_more = CaptureError::kOk;
  int status = 0;
  std::string file;

  bool operator==(const Judged&) const = default;
};

// Judges `answer` handed over in pieces ending at `ends` (ascending, the last one
// the answer's size).
Judged JudgePieces(std::span<const std::uint8_t> answer, const std::vector<std::size_t>& ends) {
  ResponseClassifier classifier;
  Judged judged;
  std::vector<ResponseClassifier::Bytes> file;
  std::size_t from = 0;
  for (const std::size_t to : ends) {
    file.clear();
    const Verdict before = classifier.verdict();
    const Verdict after = classifier.Feed(answer.subspan(from, to - from), file);
    Require(after == classifier.verdict(), "Feed returns the verdict");
    Require(before == Verdict::kUndecided || before == after || before == Verdict::kStream,
            "only an undecided answer or a running stream changes its verdict");
    for (const auto& bytes : file) {
      Require(after != Verdict::kUndecided && after != Verdict::kRejected,
              "only an accepted stream hands out bytes for the file");
      judged.file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    from = to;
  }
  judged.verdict = classifier.verdict();
  judged.rejection = classifier.rejection();
  judged.without_more = classifier.RejectionWithoutMore(CaptureError::kNoAnswer);
  judged.status = classifier.status();
  Require((judged.verdict == Verdict::kRejected) == (judged.rejection != CaptureError::kOk),
          "a rejection has a reason, and only a rejection");
  const bool accepted = judged.verdict == Verdict::kStream || judged.verdict == Verdict::kStreamEnded ||
                        judged.verdict == Verdict::kStreamBroken;
  Require(!accepted || judged.file.starts_with("FLV"), "an accepted stream's file begins with its signature");
  return judged;
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace liverec;
  fuzz::FuzzInput input(data, size);
  const unsigned cut_count = input.Byte() % 8;
  std::vector<unsigned> raw_cuts;
  for (unsigned i = 0; i < cut_count; ++i) {
    const unsigned low = input.Byte();
    const unsigned high = input.Byte();
    raw_cuts.push_back(high << 8 | low);
  }
  const std::string_view rest = input.Rest();
  const std::span<const std::uint8_t> answer(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

  std::vector<std::size_t> cuts;
  for (const unsigned cut : raw_cuts) cuts.push_back(cut % (answer.size() + 1));
  cuts.push_back(answer.size());
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::size_t> bytes;
  for (std::size_t end = 1; end <= answer.size(); ++end) bytes.push_back(end);

  const Judged whole = JudgePieces(answer, {answer.size()});
  Require(JudgePieces(answer, cuts) == whole, "an answer cut anywhere is judged as a whole");
  Require(JudgePieces(answer, bytes) == whole, "an answer read byte by byte is judged as a whole");
  return 0;
}
