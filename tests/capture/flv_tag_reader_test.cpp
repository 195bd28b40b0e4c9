// The FLV tag reader fed a made-up stream in pieces split everywhere: every byte
// passes once and in order, each tag is reported before its first byte with the
// right kind, timestamp and flags, and a new file's head carries the stream's
// header and its latest metadata and sequence headers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/flv_tag_reader.h"

namespace liverec {
namespace {

// Type codes for the first byte of an FLV tag head.
constexpr std::uint8_t kAudio = 8, kVideo = 9, kScript = 18;

// Builds a whole tag: an 11-byte head (type, big-endian 24-bit data size, timestamp, three zero
// bytes), then the data, then a 4-byte back-pointer. Every tag is therefore data size + 15 bytes
// long, which Stream::Add relies on.
std::string Tag(std::uint8_t type, std::uint32_t timestamp, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string tag;
  tag += static_cast<char>(type);
  tag += static_cast<char>(size >> 16);
  tag += static_cast<char>(size >> 8);
  tag += static_cast<char>(size);
  tag += static_cast<char>(timestamp >> 16);
  tag += static_cast<char>(timestamp >> 8);
  tag += static_cast<char>(timestamp);
  // The low 24 bits of the timestamp come first and its top byte follows them, so t0 = 0x01234567
  // is written as 23 45 67 01.
  tag += static_cast<char>(timestamp >> 24);
  tag += std::string(3, '\0');
  tag += data;
  // The back-pointer is the whole tag's size without itself: head plus data.
  const std::uint32_t back = size + 11;
  tag += static_cast<char>(back >> 24);
  tag += static_cast<char>(back >> 16);
  tag += static_cast<char>(back >> 8);
  tag += static_cast<char>(back);
  return tag;
}

// The byte count is given because the literal holds NUL bytes. It is a 9-byte header followed by
// the 4-byte back-pointer before the first tag, and byte 4 is the flags byte that
// ReadsTheHeadersFlags varies.
const std::string kHeader("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
const std::string kMetadata = Tag(kScript, 0, std::string("\x02\x00\x0aonMetaData\x08\x00\x00\x00\x00", 18));
const std::string kAvcConfig = Tag(kVideo, 0, std::string("\x17\x00\x00\x00\x00\x01\x64", 7));
const std::string kAacConfig = Tag(kAudio, 0, std::string("\xaf\x00\x12\x10", 4));

// A stream with timestamps past 2^24 ms (the extension byte), the configuration
// tags, key and inter pictures, an end of sequence, a tag with no data, an
// enhanced (HEVC) keyframe and sequence start, and a later metadata update.
struct Stream {
  std::string bytes;
  std::vector<FlvTag> tags;

  // Records what the reader should report for `tag`. The offset is the stream's length before the
  // append, which is the tag's first byte, and the data size is the tag's size minus the 15 bytes
  // of head and back-pointer.
  void Add(const std::string& tag, FlvTagKind kind, std::uint32_t timestamp, bool keyframe, bool config) {
    tags.push_back({kind, bytes.size(), static_cast<std::uint32_t>(tag.size() - 15), timestamp, keyframe, config});
    bytes += tag;
  }
};

Stream MakeStream() {
  // This is above 0xFFFFFF, so every timestamp from here on needs the extension byte.
  constexpr std::uint32_t t0 = 0x01234567;
  Stream s;
  s.bytes = kHeader;
  s.Add(kMetadata, FlvTagKind::kScript, 0, false, false);
  s.Add(kAvcConfig, FlvTagKind::kVideo, 0, false, true);
  s.Add(kAacConfig, FlvTagKind::kAudio, 0, false, true);
  s.Add(Tag(kVideo, t0, std::string("\x17\x01\x00\x00\x00keyframe", 13)), FlvTagKind::kVideo, t0, true, false);
  s.Add(Tag(kAudio, t0 + 3, std::string("\xaf\x01sound", 7)), FlvTagKind::kAudio, t0 + 3, false, false);
  s.Add(Tag(kVideo, t0 + 40, std::string("\x27\x01\x00\x00\x00inter", 10)), FlvTagKind::kVideo, t0 + 40, false, false);
  // The timestamp goes back from t0 + 40, and the data is empty. Neither keyframe nor sequence
  // header is expected.
  s.Add(Tag(kAudio, t0 + 26, ""), FlvTagKind::kAudio, t0 + 26, false, false);
  // Only the frame byte is present and no packet type follows it, so the tag is expected to be
  // neither a keyframe nor a sequence header.
  s.Add(Tag(kVideo, t0 + 80, std::string("\x17", 1)), FlvTagKind::kVideo, t0 + 80, false, false);
  // The end of sequence: the frame byte is that of a keyframe, yet the tag is expected to be
  // neither keyframe nor configuration.
  s.Add(Tag(kVideo, t0 + 80, std::string("\x17\x02\x00\x00\x00", 5)), FlvTagKind::kVideo, t0 + 80, false, false);
  // In the enhanced tags the first byte alone decides: this one is expected as configuration, the
  // next as a keyframe, and the one after as neither.
  s.Add(Tag(kVideo, t0 + 90, std::string("\x90hvc1config", 11)), FlvTagKind::kVideo, t0 + 90, false, true);
  s.Add(Tag(kVideo, t0 + 120, std::string("\x91hvc1picture", 12)), FlvTagKind::kVideo, t0 + 120, true, false);
  s.Add(Tag(kVideo, t0 + 160, std::string("\xa3hvc1picture", 12)), FlvTagKind::kVideo, t0 + 160, false, false);
  s.Add(Tag(kScript, t0 + 160, std::string("\x02\x00\x0aonMetaData\x08\x00\x00\x00\x01", 18)),
        FlvTagKind::kScript, t0 + 160, false, false);
  s.Add(Tag(kVideo, t0 + 200, std::string("\x17\x01\x00\x00\x00keyframe2", 14)), FlvTagKind::kVideo, t0 + 200,
        true, false);
  return s;
}

// Collects what the reader hands on, checking that each tag is reported when the
// bytes given so far reach exactly its first byte.
class Collector : public FlvTagSink {
 public:
  // Collects every byte handed on, so `received.size()` is always the stream offset reached so
  // far.
  void OnBytes(Bytes bytes) override { received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
  void OnTag(const FlvTag& tag) override {
    // A tag must be reported before any of its own bytes are passed on.
    EXPECT_EQ(tag.offset, received.size()) << "a tag reported away from its first byte";
    tags.push_back(tag);
  }
  std::string received;
  std::vector<FlvTag> tags;
};

// `cuts` are absolute, ascending offsets. The last piece runs to the end, and empty cuts give a
// single Feed. Finish is left to the caller.
void Feed(FlvTagReader& reader, Collector& sink, const std::string& bytes, const std::vector<std::size_t>& cuts) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, cut - from}, sink);
    from = cut;
  }
  reader.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, bytes.size() - from}, sink);
}

// A size mismatch returns from this helper only. The calling test goes on.
void ExpectSameTags(const std::vector<FlvTag>& got, const std::vector<FlvTag>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(where + ", tag " + std::to_string(i));
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].data_size, want[i].data_size);
    EXPECT_EQ(got[i].timestamp_ms, want[i].timestamp_ms);
    EXPECT_EQ(got[i].keyframe, want[i].keyframe);
    EXPECT_EQ(got[i].sequence_header, want[i].sequence_header);
  }
}

TEST(FlvTagReader, ReportsEveryTagWhereverThePiecesAreSplit) {
  const Stream stream = MakeStream();
  // Key-relative cuts: the head ends at key + 11. The 13 data bytes end at key + 24, so key + 26
  // falls inside the back-pointer.
  const std::size_t key = stream.tags[3].offset;  // the first keyframe
  const struct {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"whole", {}},
      {"inside the FLV header", {4}},
      {"between header and back-pointer", {9}},
      {"inside the first back-pointer", {11}},
      {"after the type byte", {key + 1}},
      {"inside the size", {key + 2}},
      {"inside the timestamp", {key + 6}},
      {"before the extension byte", {key + 7}},
      {"at the end of the 11-byte head", {key + 11}},
      {"between the frame byte and the packet type", {key + 12}},
      {"right after the judged bytes", {key + 13}},
      {"inside the back-pointer", {key + 26}},
      {"a head spread over four pieces", {key + 2, key + 5, key + 12}},
      {"two partial heads in a row", {key + 5, stream.tags[4].offset + 3, stream.tags[5].offset + 12}},
  };
  for (const auto& c : cases) {
    FlvTagReader reader;
    Collector sink;
    Feed(reader, sink, stream.bytes, c.cuts);
    reader.Finish(sink);
    EXPECT_EQ(sink.received, stream.bytes) << c.name;
    ExpectSameTags(sink.tags, stream.tags, c.name);
  }
  // Every single split point, and byte by byte.
  for (std::size_t cut = 1; cut < stream.bytes.size(); ++cut) {
    FlvTagReader reader;
    Collector sink;
    Feed(reader, sink, stream.bytes, {cut});
    EXPECT_EQ(sink.received, stream.bytes) << "split at " << cut;
    ExpectSameTags(sink.tags, stream.tags, "split at " + std::to_string(cut));
  }
  // One cut after each byte, so each Feed gets a single byte.
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < stream.bytes.size(); ++cut) every.push_back(cut);
  FlvTagReader reader;
  Collector sink;
  Feed(reader, sink, stream.bytes, every);
  EXPECT_EQ(sink.received, stream.bytes);
  ExpectSameTags(sink.tags, stream.tags, "byte by byte");
}

TEST(FlvTagReader, HoldsBackAnIncompleteHeadUntilTheEnd) {
  const Stream stream = MakeStream();
  // This cut falls six bytes into the head of tags[4]. Those six bytes are held back, and only
  // tags 0 to 3 have been reported.
  const std::size_t cut = stream.tags[4].offset + 6;  // inside a head
  FlvTagReader reader;
  Collector sink;
  reader.Feed({reinterpret_cast<const std::uint8_t*>(stream.bytes.data()), cut}, sink);
  EXPECT_EQ(sink.received, stream.bytes.substr(0, stream.tags[4].offset));
  EXPECT_EQ(sink.tags.size(), 4u);
  reader.Finish(sink);  // a stream that ended mid-head still hands on every byte
  EXPECT_EQ(sink.received, stream.bytes.substr(0, cut));
}

TEST(FlvTagReader, FileHeadCarriesTheLatestConfigurationAtTheCutsTime) {
  const Stream stream = MakeStream();
  FlvTagReader reader;
  Collector sink;
  // Up to the HEVC sequence start: the AVC configuration is the latest video one.
  Feed(reader, sink, stream.bytes.substr(0, stream.tags[9].offset), {});
  // In the head, the audio configuration comes before the video one, unlike the stream's order.
  // Each head tag is also restamped to the time given.
  std::string want = kHeader + kMetadata + kAacConfig + kAvcConfig;
  const std::uint32_t t = 0x0A0B0C0D;
  // This walks the expected tags by 11 + data size + 4. Only the two low size bytes are read,
  // because each data size here is under 65536.
  for (std::size_t at = kHeader.size(); at < want.size(); at += 11 + (static_cast<unsigned char>(want[at + 3]) |
                                                                      static_cast<unsigned char>(want[at + 2]) << 8) + 4) {
    // Writes t in the tag's own layout: 0x0A0B0C0D becomes 0B 0C 0D and then the extension byte
    // 0A.
    want[at + 4] = 0x0B, want[at + 5] = 0x0C, want[at + 6] = 0x0D, want[at + 7] = 0x0A;
  }
  EXPECT_EQ(reader.FileHead(t), want);

  // After the HEVC sequence start and the metadata update, those replace the first.
  Feed(reader, sink, stream.bytes.substr(stream.tags[9].offset), {});
  // The head now holds the HEVC configuration in place of the AVC one, and the metadata that ends
  // in 0x01 in place of the first.
  const std::string head = reader.FileHead(0);
  EXPECT_NE(head.find("hvc1config"), std::string::npos);
  EXPECT_EQ(head.find(std::string("\x17\x00\x00\x00\x00\x01\x64", 7)), std::string::npos);
  EXPECT_NE(head.find(std::string("onMetaData\x08\x00\x00\x00\x01", 15)), std::string::npos);
}

TEST(FlvTagReader, PassesOnWhatIsNoLongerFlvWithoutTags) {
  const Stream stream = MakeStream();
  const std::string garbage = "\x07garbage that is no tag";
  // The valid stream stops before tags[5] and the bytes that are no tag take its place. The real
  // stream from tags[5] is fed afterwards.
  const std::string bytes = stream.bytes.substr(0, stream.tags[5].offset) + garbage;
  FlvTagReader reader;
  Collector sink;
  Feed(reader, sink, bytes, {stream.tags[5].offset + 1});
  Feed(reader, sink, stream.bytes.substr(stream.tags[5].offset), {});
  reader.Finish(sink);
  EXPECT_TRUE(reader.Lost());
  EXPECT_EQ(sink.received, bytes + stream.bytes.substr(stream.tags[5].offset));
  // Once the reader is lost, it still hands on every byte but reports no further tag, even for
  // well-formed ones. Only tags 0 to 4 count.
  EXPECT_EQ(sink.tags.size(), 5u);

  FlvTagReader not_flv;
  Collector other;
  // Input that is not FLV from its first bytes is handed on whole, and no tag is reported.
  Feed(not_flv, other, "<html>not a stream</html>", {3});
  EXPECT_TRUE(not_flv.Lost());
  EXPECT_EQ(other.received, "<html>not a stream</html>");
  EXPECT_TRUE(other.tags.empty());
}

TEST(FlvTagReader, ReadsTheHeadersFlags) {
  const struct {
    char flags;
    bool audio_only;
  } cases[] = {{0x05, false}, {0x04, true}, {0x01, false}, {0x00, false}};
  for (const auto& c : cases) {
    std::string header = kHeader;
    header[4] = c.flags;
    FlvTagReader reader;
    Collector sink;
    Feed(reader, sink, header, {});
    EXPECT_EQ(reader.AudioOnly(), c.audio_only) << int{c.flags};
  }
}

}  // namespace
}  // namespace liverec
