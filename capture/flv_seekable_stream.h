#pragma once
// The seekable form of a recording's stream, for FlvSplitWriter: the stream's
// tags, as FlvTagReader reports them, written into FlvSeekablePart files with
// their timestamps made continuous (FlvTimeline) and starting at 0 in each file.
//
// Audio and video tags are not copied: their bytes go to the file as the pieces
// of the stream that hold them (until Flush), only each tag's 11-byte head is
// copied to set its timestamp. Script tags are collected whole: the stream's
// onMetaData tags are taken out (the first one's properties go into the first
// file's metadata, later parts take the latest), every other one is written with
// its new timestamp. Bytes before the first tag (the FLV header) are replaced by
// the file's own head; a stream that is no FLV from its start is written as sent.
//
// One object per recording, used by one thread at a time (its writer's).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/flv_seekable_part.h"
#include "capture/flv_tag_reader.h"
#include "capture/flv_timeline.h"

namespace liverec {

// What becomes of a last tag that the stream cut short: a recording keeps every
// byte it received; a repair leaves the piece out.
enum class CutTail { kKeep, kDrop };

// What the seekable form changed, for `liverec fix` and the log.
struct FlvWriteReport {
  int jumps = 0;                          // places where timestamps were made continuous
  std::int64_t first_frame_sent_ms = -1;  // the first frame's timestamp as sent
  std::uint64_t dropped_tail_bytes = 0;   // CutTail::kDrop: the cut tag's bytes left out
  int metadata_tags_left_out = 0;         // the stream's onMetaData tags after the first
  SeekablePartSummary last_part;          // the file finished last
};

class FlvSeekableStream {
 public:
  using Bytes = FlvTagSink::Bytes;

  // `reader` reads the stream (its header, latest metadata and codec
  // configurations begin each file); `path` names the first file.
  FlvSeekableStream(const FlvTagReader& reader, std::string path, CutTail tail, std::size_t index_capacity);

  // The reader's OnTag and OnBytes, after the writer has made any cut. The bytes
  // must stay valid until the next Flush.
  void OnTag(const FlvTag& tag);
  void OnBytes(Bytes bytes);
  // After each piece fed: a stream that turned out to be no FLV from its start
  // goes to the file as sent.
  void AfterFeed();

  // Goes on in the file `next` (named `next_path`): writes its head (header,
  // metadata, codec configurations), then finishes the current file in `current`
  // (its index in place). False, with errno, when the new file's head could not
  // be written: the stream then stays in the current file.
  bool GoOnIn(int current, int next, const std::string& next_path);

  // Writes what was added to `fd`. False (errno) when a write fails.
  bool Flush(int fd);
  // The end of the stream: the cut last tag kept or left out, the file finished
  // with its index. False (errno) when a write fails.
  bool Finish(int fd);

  // The current file's size: written and pending.
  std::uint64_t size_bytes() const { return part_.size_bytes(); }
  const FlvWriteReport& report() const { return report_; }

 private:
  void BeginFile(FlvSeekablePart& part, std::string_view metadata) const;
  void CompleteScriptTag();
  std::uint32_t FileTime(std::int64_t placed_ms);
  std::int64_t Place(const FlvTag& tag);

  const FlvTagReader& reader_;
  const CutTail tail_;
  const std::size_t index_capacity_;
  std::string path_;
  FlvSeekablePart part_;
  FlvTimeline timeline_;
  bool any_tag_ = false;
  std::string before_tags_;      // bytes before the first tag (the FLV header)
  std::string stream_metadata_;  // the first onMetaData, before the first file began

  // The tag being passed on: a script tag collected whole, or an audio or video
  // tag whose head is collected, then its rest passed on.
  FlvTag tag_;
  bool in_script_ = false;
  std::string script_;
  std::uint64_t media_left_ = 0;    // bytes of the audio or video tag still to come
  std::string head_;                // its head as far as it came
  std::uint32_t media_time_ms_ = 0;  // its time in the file
  std::uint64_t media_at_ = 0;      // its position in the file

  bool frame_seen_ = false;       // the current file has its first frame
  std::int64_t base_ms_ = 0;      // that frame's continuous time, the file's 0
  FlvWriteReport report_;
};

}  // namespace liverec
