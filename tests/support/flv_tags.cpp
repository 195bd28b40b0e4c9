#include "tests/support/flv_tags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "capture/flv_metadata.h"
#include "tests/support/files.h"

namespace liverec::test {
namespace {

std::uint32_t Be24(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) << 16 | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]);
}

}  // namespace

std::vector<FlvTagInfo> FlvTags(const std::string& file) {
  std::vector<FlvTagInfo> tags;
  if (file.size() < 9) return tags;
  for (std::size_t at = Be24(file, 6) + 4; at + 15 <= file.size();) {
    FlvTagInfo tag;
    tag.type = static_cast<std::uint8_t>(file[at]);
    tag.offset = at;
    tag.size = 15 + Be24(file, at + 1);
    tag.timestamp_ms = Be24(file, at + 4) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 7])) << 24;
    if (at + tag.size > file.size()) break;
    const auto first = static_cast<std::uint8_t>(file[at + 11]);
    const auto second = static_cast<std::uint8_t>(file[at + 12]);
    tag.frame = (tag.type == 8 || tag.type == 9) && second != 0;
    tag.keyframe = tag.type == 9 && (first >> 4) == 1 && second == 1;
    tags.push_back(tag);
    at += tag.size;
  }
  return tags;
}

void SetFlvTimestamp(std::string& file, const FlvTagInfo& tag, std::uint32_t timestamp_ms) {
  file[tag.offset + 4] = static_cast<char>(timestamp_ms >> 16 & 0xFF);
  file[tag.offset + 5] = static_cast<char>(timestamp_ms >> 8 & 0xFF);
  file[tag.offset + 6] = static_cast<char>(timestamp_ms & 0xFF);
  file[tag.offset + 7] = static_cast<char>(timestamp_ms >> 24 & 0xFF);
}

void ExpectCompleteIndex(const std::string& path, double media_seconds) {
  SCOPED_TRACE(path);
  const std::string file = ReadFile(path);
  const std::vector<FlvTagInfo> tags = FlvTags(file);
  ASSERT_GE(tags.size(), 2u);
  ASSERT_EQ(tags[0].type, 18);
  const std::optional<ReadFacts> facts = ReadMetadataFacts(std::string_view(file).substr(tags[0].offset, tags[0].size));
  ASSERT_TRUE(facts.has_value());
  ASSERT_TRUE(facts->duration_seconds && facts->file_size_bytes);
  EXPECT_NEAR(*facts->duration_seconds, media_seconds, 0.5);
  EXPECT_EQ(*facts->file_size_bytes, static_cast<double>(file.size()));
  std::vector<double> times, positions;
  for (const FlvTagInfo& tag : tags) {
    if (!tag.keyframe) continue;
    times.push_back(tag.timestamp_ms / 1000.0);
    positions.push_back(static_cast<double>(tag.offset));
  }
  EXPECT_GE(positions.size(), 1u);
  EXPECT_EQ(facts->positions, positions);
  EXPECT_EQ(facts->times, times);
}

}  // namespace liverec::test
