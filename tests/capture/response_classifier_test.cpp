// The judgement of the stream request's answer, fed directly: for real answers (a
// stream with its head, a chunked one, an error page, junk before the signature,
// ...) the verdict, its reason and the bytes for the file are the expected ones,
// and they are the same wherever the answer is split: at every single point, into
// single bytes and into pieces of a few fixed and pseudo-random sizes.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "capture/response_classifier.h"

namespace liverec {
namespace {

using namespace std::string_literals;
using Verdict = ResponseClassifier::Verdict;

std::string VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kUndecided:
      return "undecided";
    case Verdict::kRejected:
      return "rejected";
    case Verdict::kStream:
      return "stream";
    case Verdict::kStreamEnded:
      return "stream ended";
    case Verdict::kStreamBroken:
      return "stream broken";
  }
  return "";
}

// Everything the classifier says about one answer.
struct Outcome {
  std::string verdict;
  std::string reason;  // rejection(), or what an undecided answer would be rejected for
  int status = 0;
  std::string file;    // every byte handed out for the file, in order

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.verdict << " (" << outcome.reason << "), status " << outcome.status << ", "
       << outcome.file.size() << " bytes for the file";
}

// Feeds `answer` cut at the offsets `cuts` (ascending, within the answer).
Outcome Classify(const std::string& answer, const std::vector<std::size_t>& cuts) {
  ResponseClassifier classifier;
  Outcome outcome;
  std::vector<ResponseClassifier::Bytes> file;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(answer.size());
  for (const std::size_t to : ends) {
    file.clear();
    classifier.Feed({reinterpret_cast<const std::uint8_t*>(answer.data()) + from, to - from}, file);
    // The spans are valid until the next Feed: copy them now.
    for (const auto& bytes : file) outcome.file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    from = to;
  }
  outcome.verdict = VerdictText(classifier.verdict());
  outcome.reason = CaptureErrorText(classifier.RejectionWithoutMore(CaptureError::kNoAnswer));
  outcome.status = classifier.status();
  return outcome;
}

// Cuts into pieces of `size` bytes.
std::vector<std::size_t> EveryNth(std::size_t answer_size, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = size; at < answer_size; at += size) cuts.push_back(at);
  return cuts;
}

// Cuts into pieces of 1 to 40 bytes, drawn from a fixed seed.
std::vector<std::size_t> RandomCuts(std::size_t answer_size, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> piece(1, 40);
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece(random); at < answer_size; at += piece(random)) cuts.push_back(at);
  return cuts;
}

// Every way of splitting checked here gives `expected`.
void ExpectSameWhereverSplit(const std::string& name, const std::string& answer, const Outcome& expected) {
  EXPECT_EQ(Classify(answer, {}), expected) << name << ": in one piece";
  for (std::size_t cut = 1; cut < answer.size(); ++cut) {
    const Outcome outcome = Classify(answer, {cut});
    if (outcome != expected) {
      ADD_FAILURE() << name << ": split at " << cut << " gives " << testing::PrintToString(outcome)
                    << ", in one piece " << testing::PrintToString(expected);
      return;
    }
  }
  for (const std::size_t size : {1, 2, 3, 7}) {
    EXPECT_EQ(Classify(answer, EveryNth(answer.size(), size)), expected) << name << ": pieces of " << size;
  }
  for (const unsigned seed : {1u, 2u, 3u}) {
    EXPECT_EQ(Classify(answer, RandomCuts(answer.size(), seed)), expected) << name << ": random pieces, seed " << seed;
  }
}

// The start of a real FLV stream: the file header, then a script tag that names
// the stream, whose data happens to hold CR LF CR LF and "HTTP".
const std::string kFlvStart = "FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00"
                              "\x12\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00"
                              "\x02\x00\x0a" "onMetaData\r\n\r\nHTTP/1.1\x00\x00\x00\x23"s;

std::string Chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST(ResponseClassifier, JudgesRealAnswersTheSameWhereverTheyAreSplit) {
  const std::string stream_head =
      "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: video/x-flv\r\nConnection: close\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  const std::string chunked_head =
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string error_page = "<html><head><title>404</title></head><body><h1>404 Not Found</h1></body></html>";
  const std::string web_page = "<html><body>FL, then V: no signature</body></html>";
  const struct {
    std::string name;
    std::string answer;
    Outcome expected;
  } cases[] = {
      {"plain stream", stream_head + kFlvStart, {"stream", "no answer in time", 200, kFlvStart}},
      {"stream without a head", kFlvStart + "more", {"stream", "no answer in time", 0, kFlvStart + "more"}},
      {"junk before the signature",
       stream_head + std::string("\x00\x01junk\r\nF", 9) + kFlvStart,
       {"stream", "no answer in time", 200, kFlvStart}},
      {"head that is not HTTP", "junk\r\n\r\nxyFLV\x01", {"stream", "no answer in time", 0, "FLV\x01"}},
      {"chunked stream",
       chunked_head + Chunk(kFlvStart.substr(0, 2)) + Chunk(kFlvStart.substr(2, 20)) + Chunk(kFlvStart.substr(22)),
       {"stream", "no answer in time", 200, kFlvStart}},
      {"chunked stream that ends",
       chunked_head + Chunk("xx" + kFlvStart) + Chunk("tail") + "0\r\nX-Trailer: 1\r\n\r\nafter",
       {"stream ended", "no answer in time", 200, kFlvStart + "tail"}},
      {"chunked stream in the middle of a chunk",
       chunked_head + Chunk(kFlvStart) + "5\r\nab",
       {"stream", "no answer in time", 200, kFlvStart + "ab"}},
      {"chunked stream whose framing broke",
       chunked_head + Chunk(kFlvStart) + "zz\r\n",
       {"stream broken", "no answer in time", 200, kFlvStart}},
      {"chunked framing broken before the signature",
       chunked_head + Chunk("FL") + "zz\r\nV",
       {"rejected", "chunked framing broke", 200, ""}},
      {"error page with its length",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(error_page.size()) +
           "\r\n\r\n" + error_page,
       {"rejected", "HTTP error status", 404, ""}},
      {"signature after the announced length",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdFLV\x01",
       {"rejected", "not an FLV stream", 200, ""}},
      {"error page without a length", "HTTP/1.1 404 Not Found\r\n\r\n" + error_page,
       {"undecided", "HTTP error status", 404, ""}},
      {"web page without a length", "HTTP/1.1 200 OK\r\n\r\n" + web_page,
       {"undecided", "not an FLV stream", 200, ""}},
      {"chunked error page", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(error_page) + "0\r\n\r\n",
       {"rejected", "HTTP error status", 500, ""}},
      {"empty error answer", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\nFLV",
       {"rejected", "HTTP error status", 403, ""}},
      {"head that has not ended", "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n",
       {"undecided", "no answer in time", 0, ""}},
      {"first bytes of a stream", "FL", {"undecided", "no answer in time", 0, ""}},
  };
  for (const auto& c : cases) ExpectSameWhereverSplit(c.name, c.answer, c.expected);
}

// The bounds: a head must end, and the signature appear, within 64 KiB. Long
// answers are split in a few ways only.
TEST(ResponseClassifier, BoundsTheHeadAndTheBytesBeforeTheSignature) {
  constexpr std::size_t kBound = 64 * 1024;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const struct {
    std::string name;
    std::string answer;
    Outcome expected;
  } cases[] = {
      {"head longer than the bound", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(kBound, 'a') + "\r\n\r\nFLV",
       {"rejected", "not an FLV stream", 0, ""}},
      {"head ending right at the bound",
       "HTTP/1.1 200 OK\r\nX: " + std::string(kBound - 24, 'a') + "\r\n\r\nFLV\x01",
       {"stream", "no answer in time", 200, "FLV\x01"}},
      {"signature ending right at the bound", head + std::string(kBound - 3, '.') + "FLV\x01",
       {"stream", "no answer in time", 200, "FLV\x01"}},
      {"signature past the bound", head + std::string(kBound - 2, '.') + "FLV\x01",
       {"rejected", "not an FLV stream", 200, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(c.answer, {}), c.expected) << c.name;
    for (const std::size_t size : {1000, 4096, 20480}) {
      EXPECT_EQ(Classify(c.answer, EveryNth(c.answer.size(), size)), c.expected) << c.name << ", pieces of " << size;
    }
    // Cut right around either bound, where the search must not look past it.
    for (const std::size_t bound : {kBound, head.size() + kBound}) {
      for (std::size_t cut = bound - 4; cut <= bound + 1 && cut < c.answer.size(); ++cut) {
        EXPECT_EQ(Classify(c.answer, {cut}), c.expected) << c.name << ", split at " << cut;
      }
    }
  }
}

// After the verdict, later pieces change nothing but the file of a stream.
TEST(ResponseClassifier, TakesNothingMoreAfterARejection) {
  ResponseClassifier classifier;
  std::vector<ResponseClassifier::Bytes> file;
  const std::string page = "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno";
  EXPECT_EQ(classifier.Feed({reinterpret_cast<const std::uint8_t*>(page.data()), page.size()}, file),
            Verdict::kRejected);
  const std::string stream = "FLV\x01";
  EXPECT_EQ(classifier.Feed({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}, file),
            Verdict::kRejected);
  EXPECT_TRUE(file.empty());
  EXPECT_EQ(classifier.rejection(), CaptureError::kHttpStatus);
  EXPECT_EQ(classifier.RejectionWithoutMore(CaptureError::kClosedEarly), CaptureError::kHttpStatus);
}

}  // namespace
}  // namespace liverec
