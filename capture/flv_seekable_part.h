#pragma once
// One file of a recording in seekable form: the stream's FLV header, an
// onMetaData tag of a fixed size reserved for the file's facts and keyframe
// index (capture/flv_metadata.h), then the stream's tags with the timestamps
// their writer gives them. While the file grows it plays like any FLV; Finish
// writes the duration, size and index into the reserved tag in place (pwrite),
// so the file is never rewritten. A file that never gets there (the process was
// killed) keeps every tag written, only without its index.
//
// The index notes every video keyframe (in a file without video, an audio frame
// every 2 s). More keyframes than the reserve holds are thinned to evenly
// spaced ones that fit, and the log says so.
//
// One object per file, used by one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/flv_metadata.h"

namespace liverec {

// What a finished seekable file holds, for the log and `liverec fix`.
struct SeekablePartSummary {
  std::uint64_t file_size_bytes = 0;
  std::uint32_t last_timestamp_ms = 0;
  double duration_seconds = 0;
  std::size_t keyframes = 0;          // keyframes seen
  std::size_t indexed_keyframes = 0;  // of them in the index
  bool stream_metadata_kept = false;  // the stream's own properties are in the metadata
};

class FlvSeekablePart {
 public:
  // `path` names the file in log lines; `capacity` is the index's room.
  explicit FlvSeekablePart(std::string path, std::size_t capacity = kIndexCapacity);

  // Begins the file: `header` (the FLV header and its back-pointer), then the
  // reserved metadata with the properties of `stream_metadata`, the stream's own
  // onMetaData tag (empty when it sent none).
  void Begin(std::string_view header, std::string_view stream_metadata);
  bool begun() const { return begun_; }
  // The file's size: bytes written and added.
  std::uint64_t size_bytes() const { return size_bytes_; }

  // What a tag is to the index and the duration.
  enum class TagRole {
    kOther,           // script data, a codec configuration
    kFrame,           // an audio or video frame
    kKeyframe,        // a video keyframe
    kAudioOnlyFrame,  // an audio frame of a stream without video
  };

  // A tag begins here (its bytes follow): notes it for the duration and, when it
  // is a keyframe, its time and position for the index.
  void NoteTag(std::uint32_t timestamp_ms, TagRole role);
  // Appends a copy of `bytes`.
  void AddCopy(std::string_view bytes);
  // Appends `bytes`, without copying them when they are large: they must stay
  // valid until Flush. Small ones are copied, so that a file's writes are few
  // large pieces rather than many small ones.
  void AddView(std::span<const std::uint8_t> bytes);
  // Appends a whole tag (NoteTag and a copy), its timestamp set to `timestamp_ms`.
  void AddTag(std::string_view tag, std::uint32_t timestamp_ms, TagRole role);

  // Sets the timestamp in `head`, a tag's first 11 bytes or more.
  static void SetTimestamp(std::string& head, std::uint32_t timestamp_ms);

  // Writes what was added to `fd`, in order. False when a write fails (errno).
  bool Flush(int fd);
  // Flushes, then cuts the file back to `size_bytes` (a cut tag left out). False
  // (errno) when that fails.
  bool CutBackTo(int fd, std::uint64_t size_bytes);
  // Flushes, then writes the file's facts and index into its reserved metadata.
  // False when a write fails (errno).
  bool Finish(int fd);

  const SeekablePartSummary& summary() const { return summary_; }

 private:
  void Note(std::uint32_t timestamp_ms);
  std::vector<KeyframeEntry> IndexThatFits(std::size_t room) const;

  std::string path_;
  std::size_t capacity_;
  bool begun_ = false;
  // Added, not yet written, in order: views of the caller's bytes (`view` set)
  // and ranges of `copies_` (`view` null, at `offset`).
  struct Segment {
    const std::uint8_t* view = nullptr;
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::vector<Segment> pending_;
  std::string copies_;
  std::uint64_t size_bytes_ = 0;   // written and pending
  std::uint64_t metadata_at_ = 0;  // position of the reserved tag
  std::uint32_t metadata_size_ = 0;
  StreamProperties properties_;

  // Keyframes noted; once they pass a bound, every other one is dropped and
  // only every `stride_`-th keyframe after is noted, so memory stays bounded.
  std::vector<KeyframeEntry> keyframes_;
  std::size_t stride_ = 1;
  std::size_t seen_ = 0;
  std::uint32_t last_audio_entry_ms_ = 0;
  bool any_audio_entry_ = false;
  std::uint32_t last_ms_ = 0;
  std::uint32_t previous_ms_ = 0;  // the frame before the last
  // The last frame noted, and what was known before it: CutBackTo takes it back.
  struct NotedFrame {
    std::uint64_t position = 0;
    std::uint32_t last_ms = 0;
    std::uint32_t previous_ms = 0;
    std::size_t keyframes = 0;
  } last_frame_;
  SeekablePartSummary summary_;
};

}  // namespace liverec
