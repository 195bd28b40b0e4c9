#pragma once
// FLV files as the tests of seekable recordings see them: the tags of a file,
// changing a tag's timestamp, and the check that a file's metadata indexes every
// keyframe at its true position with the file's duration and size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace liverec::test {

struct FlvTagInfo {
  std::uint8_t type = 0;  // 8 audio, 9 video, 18 script
  std::size_t offset = 0;
  std::size_t size = 0;  // head, data and back-pointer
  std::uint32_t timestamp_ms = 0;
  bool keyframe = false;  // an AVC picture that is a keyframe
  bool frame = false;     // audio or video, not a codec configuration
};

// The whole tags of an FLV file's bytes, in order (a cut last tag is left out).
std::vector<FlvTagInfo> FlvTags(const std::string& file);

// Sets the timestamp of `tag` in `file`.
void SetFlvTimestamp(std::string& file, const FlvTagInfo& tag, std::uint32_t timestamp_ms);

// Adds a test failure unless the file at `path` begins with its metadata whose
// duration is `media_seconds` (within 0.5 s) and whose size is the file's, and
// whose index lists exactly the file's keyframes, at their positions and times.
void ExpectCompleteIndex(const std::string& path, double media_seconds);

}  // namespace liverec::test
