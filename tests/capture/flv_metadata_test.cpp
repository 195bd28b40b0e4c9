// The onMetaData of seekable files: a stream's own properties kept and the
// file's facts replaced, the facts read back from a tag of exactly the reserved
// size, the reserve's capacity, and metadata that is cut or garbled read without
// harm (`liverec fix` reads files from anywhere).

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "capture/flv_metadata.h"

namespace liverec {
namespace {

void PutName(std::string& out, std::string_view name) {
  out += static_cast<char>(name.size() >> 8);
  out += static_cast<char>(name.size() & 0xFF);
  out += name;
}

void PutNumber(std::string& out, std::string_view name, double value) {
  PutName(out, name);
  out += '\0';
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 7; i >= 0; --i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
}

// A whole script tag around `data`.
std::string ScriptTag(const std::string& data) {
  std::string tag(11, '\0');
  tag[0] = 18;
  tag[1] = static_cast<char>(data.size() >> 16 & 0xFF);
  tag[2] = static_cast<char>(data.size() >> 8 & 0xFF);
  tag[3] = static_cast<char>(data.size() & 0xFF);
  return tag + data + std::string(4, '\0');
}

// What an encoder sends: @setDataFrame, onMetaData, an ECMA array with a live
// stream's duration of 0, its size, an encoder string, a nested object and an
// old index.
std::string StreamMetadata() {
  std::string data("\x02\x00\x0d@setDataFrame\x02\x00\x0aonMetaData\x08\x00\x00\x00\x06", 34);
  PutNumber(data, "duration", 0);
  PutNumber(data, "width", 1280);
  PutNumber(data, "height", 720);
  PutName(data, "encoder");
  data += std::string("\x02\x00\x04obs1", 7);
  PutName(data, "keyframes");
  data += '\x03';
  PutName(data, "times");
  data += std::string("\x0a\x00\x00\x00\x01", 5);
  data += std::string("\x00\x40\x00\x00\x00\x00\x00\x00\x00", 9);
  data += std::string("\x00\x00\x09", 3);
  PutName(data, "extra");
  data += '\x03';
  PutNumber(data, "depth", 2);
  data += std::string("\x00\x00\x09", 3);
  data += std::string("\x00\x00\x09", 3);
  return ScriptTag(data);
}

TEST(FlvMetadata, KeepsTheStreamsPropertiesAndReadsBackTheFilesFacts) {
  const std::string stream = StreamMetadata();
  ASSERT_TRUE(IsMetadataTag(stream));
  const std::optional<StreamProperties> properties = ReadStreamProperties(stream);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ(properties->count, 4u) << "width, height, encoder, extra; not duration or keyframes";

  const std::uint32_t size = ReservedMetadataSize(*properties, 100);
  EXPECT_EQ(MetadataCapacity(*properties, size), 100u);
  const std::string start = MetadataTag(*properties, nullptr, size);
  ASSERT_EQ(start.size(), 11 + size + 4u);
  const std::optional<ReadFacts> empty = ReadMetadataFacts(start);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->duration_seconds.has_value());
  EXPECT_TRUE(empty->positions.empty());

  std::vector<KeyframeEntry> keyframes;
  for (std::uint32_t i = 0; i < 100; ++i) keyframes.push_back({i * 2000, 500000 + i * 1000000ull});
  FileFacts facts{199.5, 123456789, 198000, keyframes};
  const std::string end = MetadataTag(*properties, &facts, size);
  ASSERT_EQ(end.size(), start.size()) << "filled in place: the same size";
  const std::optional<ReadFacts> read = ReadMetadataFacts(end);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->duration_seconds, 199.5);
  EXPECT_EQ(read->file_size_bytes, 123456789.0);
  EXPECT_EQ(read->last_timestamp_seconds, 198.0);
  ASSERT_EQ(read->times.size(), 100u);
  EXPECT_EQ(read->times[99], 198.0);
  EXPECT_EQ(read->positions[99], 99500000.0);
  // The stream's properties are still there, and reading them again keeps the
  // same ones (a file repaired twice).
  const std::optional<StreamProperties> again = ReadStreamProperties(end);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes, properties->bytes);

  // One keyframe more than the reserve holds does not fit.
  keyframes.push_back({200000, 1});
  facts.keyframes = keyframes;
  EXPECT_EQ(MetadataTag(*properties, &facts, size), "");
}

TEST(FlvMetadata, CutOrGarbledMetadataIsReadWithoutHarm) {
  const std::string stream = StreamMetadata();
  for (std::size_t length = 0; length < stream.size(); ++length) {
    std::string cut = stream.substr(0, length);
    ReadStreamProperties(cut);
    ReadMetadataFacts(cut);
  }
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::string garbled = stream;
    for (int flips = 0; flips < 4; ++flips) garbled[11 + random() % (garbled.size() - 15)] = static_cast<char>(random());
    ReadStreamProperties(garbled);
    ReadMetadataFacts(garbled);
  }
  // Nesting deeper than any metadata is refused, not followed.
  std::string deep("\x02\x00\x0aonMetaData\x03", 14);
  for (int i = 0; i < 100000; ++i) deep += std::string("\x00\x01x\x03", 4);
  EXPECT_FALSE(ReadStreamProperties(ScriptTag(deep)).has_value());
  EXPECT_FALSE(IsMetadataTag(ScriptTag(std::string("\x02\x00\x0aonTextData\x08", 14))));
}

}  // namespace
}  // namespace liverec
