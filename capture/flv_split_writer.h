#pragma once
// Writes one FLV stream into a series of files, the parts of a recording, going on
// in a new part at the first video keyframe at or after a limit of media time
// (the tags' timestamps) or of size (no limit: one file), in one of two forms:
//
// - As sent: every byte of the stream goes to exactly one part, in order; each
//   later part begins with the stream's FLV header, its latest metadata and audio
//   and video sequence headers (FlvTagReader::FileHead), at the cut's timestamp.
// - Seekable: each file begins with the FLV header and a reserved onMetaData
//   that carries the stream's own metadata properties and, once the file is
//   complete, its duration, size and keyframe index (FlvSeekablePart); a later
//   part then repeats the sequence headers. Timestamps are made continuous
//   where the stream's jump (FlvTimeline, each jump logged) and start at 0 in
//   every file: its head tags and first frame at 0. The stream's later onMetaData
//   tags are left out (the next part's metadata takes their properties); every
//   other tag is kept, bytes and all, with its new timestamp.
//
// Every part plays from its start, a keyframe. A stream without video (by its
// header's flags) is cut at an audio tag instead. A part that cannot be created
// leaves the stream in the current part, and the cut is tried again at the next
// keyframe. A stream that is no FLV from its start is written as sent.
//
// One object per recording, used by one thread at a time (the downloader's, under
// its lock).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <optional>

#include "capture/capture_error.h"
#include "capture/flv_seekable_stream.h"
#include "capture/flv_tag_reader.h"
#include "capture/unique_fd.h"

namespace liverec {

// When a recording goes on in a new part; a zero limit is not applied.
struct SplitLimits {
  std::int64_t media_ms = 0;    // media time since the part's first audio or video tag
  std::int64_t size_bytes = 0;  // bytes in the part
  bool Active() const { return media_ms > 0 || size_bytes > 0; }
};

// How a recording's files hold its stream (see above).
enum class FlvFileForm { kAsSent, kSeekable };

// The name of part `number` (2, 3, ...) of a recording whose first file is
// `first_path`: "DIR/NAME.flv" gives "DIR/NAME.part002.flv" (a name without
// ".flv" gets ".part002.flv" appended), so that the parts sort in their order.
std::string SplitPartPath(const std::string& first_path, int number);

// A part that is complete, and the part that the recording went on in.
struct FinishedPart {
  std::string path;
  std::string next_path;
};

class FlvSplitWriter : private FlvTagSink {
 public:
  using Bytes = FlvTagSink::Bytes;

  // `first_path` names the file the recording begins in (the caller's `file`).
  // `index_capacity`: the room of a seekable file's index (tests make it small).
  FlvSplitWriter(SplitLimits limits, std::string first_path, FlvFileForm form = FlvFileForm::kAsSent,
                 CutTail tail = CutTail::kKeep, std::size_t index_capacity = kIndexCapacity);
  // The seekable form refers to the reader inside: the object stays where it is.
  FlvSplitWriter(const FlvSplitWriter&) = delete;
  FlvSplitWriter& operator=(const FlvSplitWriter&) = delete;

  // Writes the next bytes of the stream, in order, to `file`, the current part; at
  // a cut, `file` is closed and replaced by the next part (created with O_EXCL).
  // kWriteFailed when a write fails; errno then says why. A failed writer
  // writes nothing more.
  CaptureError Write(std::span<const Bytes> pieces, UniqueFd& file);

  // The end of the stream: writes the bytes still held back (the start of a tag
  // head that never completed, a seekable file's cut last tag), so that the parts
  // hold every byte received (unless CutTail::kDrop), and fills a seekable file's
  // index. kWriteFailed when a write fails.
  CaptureError Finish(UniqueFd& file);

  // What the seekable form changed so far (complete after Finish); nothing for
  // the form as sent.
  const FlvWriteReport& report() const;

  // The file now written.
  const std::string& current_path() const { return current_path_; }

  // The parts completed since the last call, oldest first.
  std::vector<FinishedPart> TakeFinishedParts();

 private:
  void OnBytes(Bytes bytes) override;
  void OnTag(const FlvTag& tag) override;
  bool CutDue(const FlvTag& tag) const;
  void Cut(std::uint32_t timestamp_ms);
  void Flush();

  const SplitLimits limits_;
  const std::string first_path_;
  FlvTagReader reader_;

  std::string current_path_;
  int part_number_ = 1;
  std::int64_t part_bytes_ = 0;         // written or pending in the current part
  bool part_has_media_ = false;         // an audio or video frame is in the part
  bool part_started_ = false;           // part_start_ms_ is known
  std::int64_t part_start_ms_ = 0;      // timestamp of the part's first frame

  // During Write and Finish: the current part's file, and the bytes given by the
  // reader that are not written yet (they point into the pieces or the reader).
  UniqueFd* file_ = nullptr;
  std::vector<Bytes> pending_;
  bool write_failed_ = false;

  std::vector<FinishedPart> finished_;

  // The seekable form's writing (absent: as sent).
  std::optional<FlvSeekableStream> seekable_;
};

}  // namespace liverec
