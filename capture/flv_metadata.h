#pragma once
// The onMetaData tag of a seekable FLV file: its duration, size, last timestamp
// and keyframe index (`keyframes` = {times: [...], filepositions: [...]}, the
// form that players and FFmpeg read), written as AMF0 script data of a fixed
// size. The file begins with the tag holding only the stream's own properties
// and a filler; when the file ends the same number of bytes is written again
// in place with the facts filled in, so a file of any length is never rewritten.
//
// The filler is a property "reserve" whose value is a strict array of nulls: one
// byte per element, so any size can be matched exactly, and readers of AMF0 skip
// it as an ordinary property.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace liverec {

// Room that a file's metadata reserves for its index: 12 hours at a keyframe
// every 2 s.
inline constexpr std::size_t kIndexCapacity = 12 * 3600 / 2;

// One keyframe: its time in the file and the position of its tag's first byte.
struct KeyframeEntry {
  std::uint32_t timestamp_ms = 0;
  std::uint64_t position = 0;
};

// What a complete file's metadata says.
struct FileFacts {
  double duration_seconds = 0;
  std::uint64_t file_size_bytes = 0;
  std::uint32_t last_timestamp_ms = 0;
  std::span<const KeyframeEntry> keyframes;
};

// The properties of a stream's own onMetaData (width, codecs, encoder, ...) that
// a seekable file keeps: raw AMF0 name/value pairs, without those the file's own
// facts replace (duration, filesize, lasttimestamp, keyframes, ...).
struct StreamProperties {
  std::string bytes;
  std::uint32_t count = 0;
};

// The properties of `tag`, a whole onMetaData script tag (head included);
// nullopt when its data is no AMF0 that this reader understands.
std::optional<StreamProperties> ReadStreamProperties(std::string_view tag);

// The data size of a metadata tag with `properties` and room for `capacity`
// keyframes.
std::uint32_t ReservedMetadataSize(const StreamProperties& properties, std::size_t capacity);

// How many keyframes fit in a metadata tag of `data_size` bytes of data.
std::size_t MetadataCapacity(const StreamProperties& properties, std::uint32_t data_size);

// The whole tag (11-byte head at timestamp 0, `data_size` bytes of data, the
// back-pointer): the properties, the facts when given, and the filler. Empty
// when they do not fit in `data_size`.
std::string MetadataTag(const StreamProperties& properties, const FileFacts* facts, std::uint32_t data_size);

// The same tag in three pieces, so that a writer need not hold the filler's
// nulls in memory: `head` (up to the filler's count), `nulls` bytes of the AMF0
// null marker (kAmfNull), `tail` (the end markers and the back-pointer).
inline constexpr std::uint8_t kAmfNull = 0x05;
struct MetadataTagPieces {
  std::string head;
  std::size_t nulls = 0;
  std::string tail;
};
std::optional<MetadataTagPieces> MetadataTagParts(const StreamProperties& properties, const FileFacts* facts,
                                                  std::uint32_t data_size);

// What a reader finds in a file's first onMetaData: the facts above, read back.
struct ReadFacts {
  std::optional<double> duration_seconds;
  std::optional<double> file_size_bytes;
  std::optional<double> last_timestamp_seconds;
  std::vector<double> times;
  std::vector<double> positions;
};

// Reads the facts of `tag`, a whole onMetaData script tag; nullopt when it is no
// readable metadata.
std::optional<ReadFacts> ReadMetadataFacts(std::string_view tag);

// Whether the script tag `tag` (head included) is the stream's metadata: its
// data names "onMetaData", alone or after "@setDataFrame".
bool IsMetadataTag(std::string_view tag);

}  // namespace liverec
