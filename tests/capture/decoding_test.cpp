// The pure parts of the capture: the host of a stream URL and the chunked decoder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/chunked_decoder.h"
#include "capture/flv_downloader.h"

namespace liverec {
namespace {

TEST(UrlHost, TakesTheHostOfEveryUrlForm) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Pull-FLV.Example.com/live/a.flv?x=1", "pull-flv.example.com"},
      {"http://pull.example.com/live/a.flv", "pull.example.com"},
      {"https://pull.example.com:8443/live/a.flv", "pull.example.com"},
      {"http://10.1.2.3:80/a", "10.1.2.3"},
      {"pull.example.com/live/a.flv", "pull.example.com"},  // no scheme: "http://" assumed
      {"pull.example.com", "pull.example.com"},              // "/" appended
      {"HTTPS://UPPER.example.com", "upper.example.com"},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
}

std::string Decode(ChunkedDecoder& decoder, const std::string& piece, bool* valid = nullptr) {
  std::vector<ChunkedDecoder::Bytes> body;
  const bool ok =
      decoder.Decode({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, body);
  if (valid != nullptr) *valid = ok;
  std::string out;
  for (const auto& part : body) out.append(reinterpret_cast<const char*>(part.data()), part.size());
  return out;
}

TEST(ChunkedDecoder, DecodesBodiesSplitAnywhere) {
  const struct {
    std::vector<std::string> pieces;
    std::string body;
    bool finished;
  } cases[] = {
      {{"3\r\nFLV\r\n0\r\n\r\n"}, "FLV", true},
      {{"A\r\n0123456789\r\n", "0\r\n\r\n"}, "0123456789", true},
      {{"1", "0\r\n", "0123456789ab", "cdef", "\r", "\n0\r\n\r\n"}, "0123456789abcdef", true},
      {{"4;ext=\"x;y\"\r\nabcd\r\n"}, "abcd", false},          // extension skipped
      {{"4\nabcd\n0\n\n"}, "abcd", true},                       // bare LF line ends
      {{"2\r\nab\r\n0\r\nTrailer: v\r\nMore: w\r\n\r\nignored"}, "ab", true},
      {{"5\r\n0\r\n\r\n\r\n"}, "0\r\n\r\n", false},             // data that looks like the end
      {{"ff"}, "", false},
  };
  for (const auto& c : cases) {
    // Every piece is fed whole, and again byte by byte: the result must not depend
    // on where the pieces are split.
    ChunkedDecoder whole;
    ChunkedDecoder bytewise;
    std::string from_whole;
    std::string from_bytes;
    for (const std::string& piece : c.pieces) {
      from_whole += Decode(whole, piece);
      for (char byte : piece) from_bytes += Decode(bytewise, std::string(1, byte));
    }
    EXPECT_EQ(from_whole, c.body) << c.pieces.front();
    EXPECT_EQ(from_bytes, c.body) << c.pieces.front();
    EXPECT_EQ(whole.Finished(), c.finished) << c.pieces.front();
    EXPECT_EQ(bytewise.Finished(), c.finished) << c.pieces.front();
    EXPECT_FALSE(whole.Failed());
  }
}

TEST(ChunkedDecoder, RejectsBrokenSyntaxAndStaysFailed) {
  const char* broken[] = {
      "zz\r\n",                  // no hex digit
      "\r\n",                    // empty size line
      "3\r\nabcX",               // no line end after the data
      "3\r\nabc\rX",             // CR not followed by LF
      "fffffffffffffffff\r\n",  // size beyond any real chunk
  };
  for (const char* piece : broken) {
    ChunkedDecoder decoder;
    bool valid = true;
    Decode(decoder, piece, &valid);
    EXPECT_FALSE(valid) << piece;
    EXPECT_TRUE(decoder.Failed()) << piece;
    EXPECT_EQ(Decode(decoder, "3\r\nabc\r\n", &valid), "") << piece;
    EXPECT_FALSE(valid) << piece;
  }
}

TEST(ChunkedDecoder, HandsBackSpansIntoThePieceWithoutCopying) {
  ChunkedDecoder decoder;
  const std::string piece = "3\r\nabc\r\n2\r\nde\r\n";
  std::vector<ChunkedDecoder::Bytes> body;
  ASSERT_TRUE(
      decoder.Decode({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, body));
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(reinterpret_cast<const char*>(body[0].data()), piece.data() + 3);
  EXPECT_EQ(body[0].size(), 3u);
  EXPECT_EQ(reinterpret_cast<const char*>(body[1].data()), piece.data() + 11);
}

}  // namespace
}  // namespace liverec
