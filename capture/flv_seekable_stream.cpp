/*
 * Turns a tag reader's callbacks into one or more FlvSeekablePart files whose timestamps restart
 * at 0 from each file's first media frame. OnTag announces a tag and OnBytes delivers its bytes in
 * any split. Script tags are buffered whole; an onMetaData seen before the file begins feeds the
 * reserved metadata, and later ones are counted and left out. A media tag's 11-byte head is
 * gathered to rewrite its timestamp, and its body passes on as views. GoOnIn moves to a new file,
 * and Finish drops or keeps a cut last tag according to `tail_`.
 */
#include "capture/flv_seekable_stream.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "capture/failure_detail.h"
#include "capture/flv_metadata.h"
#include "platform/log.h"

namespace liverec {
namespace {

constexpr std::size_t kTagHeadSize = 11;
constexpr std::size_t kBackPointerSize = 4;

}  // namespace

FlvSeekableStream::FlvSeekableStream(const FlvTagReader& reader, std::string path, CutTail tail,
                                     std::size_t index_capacity)
    : reader_(reader), tail_(tail), index_capacity_(index_capacity), path_(path), part_(std::move(path), index_capacity) {}

void FlvSeekableStream::BeginFile(FlvSeekablePart& part, std::string_view metadata) const {
  const std::string header = reader_.HeaderBytes();
  // An empty header means the reader has none yet; the part then stays unbegun and a later call
  // begins it.
  if (!header.empty()) part.Begin(header, metadata);
}

std::int64_t FlvSeekableStream::Place(const FlvTag& tag) {
  std::optional<FlvTimeline::Jump> jump;
  // The timeline makes the stream's timestamps continuous; a jump is counted in the report and
  // logged with its file time relative to `base_ms_`.
  const std::int64_t placed = timeline_.Place(tag, &jump);
  if (jump) {
    ++report_.jumps;
    Log(LogLevel::kInfo, "capture",
        path_ + ": the stream's timestamps jump from " + std::to_string(jump->from_ms) + " ms to " +
            std::to_string(jump->to_ms) + " ms (stream byte " + std::to_string(tag.offset) + "); the file goes on at " +
            std::to_string(jump->at_ms - base_ms_) + " ms");
  }
  return placed;
}

std::uint32_t FlvSeekableStream::FileTime(std::int64_t placed_ms) {
  // Head tags before the file's first frame, and frames a little before it, at 0.
  if (!frame_seen_) return 0;
  // A frame before the base clamps to 0: with base 5000, placed 4980 gives 0 and 7000 gives 2000.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(placed_ms - base_ms_, 0, UINT32_MAX));
}

void FlvSeekableStream::OnTag(const FlvTag& tag) {
  any_tag_ = true;
  // Bytes before the first tag are the stream's header; the file writes its own header once a tag
  // has come.
  before_tags_.clear();
  tag_ = tag;
  // Not placed until complete, because a metadata tag may go into the reserve instead of the file.
  if (tag.kind == FlvTagKind::kScript) {
    in_script_ = true;
    script_.clear();
    return;
  }
  const std::int64_t placed = Place(tag);
  // The file begins at its first non-script tag, so an earlier onMetaData still reaches the
  // reserve.
  if (!part_.begun()) BeginFile(part_, stream_metadata_);
  using Role = FlvSeekablePart::TagRole;
  Role role = Role::kOther;
  if (IsMediaFrame(tag)) {
    if (report_.first_frame_sent_ms < 0) report_.first_frame_sent_ms = tag.timestamp_ms;
    if (!frame_seen_) {
      frame_seen_ = true;
      // The first frame of this file sets its zero; GoOnIn clears `frame_seen_` so the next file
      // sets its own.
      base_ms_ = placed;
    }
    role = tag.keyframe                                              ? Role::kKeyframe
           : tag.kind == FlvTagKind::kAudio && reader_.AudioOnly() ? Role::kAudioOnlyFrame
                                                                    : Role::kFrame;
  }
  media_time_ms_ = FileTime(placed);
  // Where this tag begins, so Finish can cut the file back to it.
  media_at_ = part_.size_bytes();
  part_.NoteTag(media_time_ms_, role);
  // Head, data and back-pointer: a 1000-byte tag leaves 1015 bytes to take.
  media_left_ = kTagHeadSize + static_cast<std::uint64_t>(tag.data_size) + kBackPointerSize;
  head_.clear();
}

void FlvSeekableStream::OnBytes(Bytes bytes) {
  const auto text = [](Bytes part) { return std::string_view(reinterpret_cast<const char*>(part.data()), part.size()); };
  while (!bytes.empty()) {
    if (in_script_) {
      const std::size_t size = kTagHeadSize + static_cast<std::size_t>(tag_.data_size) + kBackPointerSize;
      const std::size_t take = std::min(bytes.size(), size - script_.size());
      script_.append(text(bytes.first(take)));
      bytes = bytes.subspan(take);
      if (script_.size() == size) CompleteScriptTag();
      continue;
    }
    if (media_left_ > 0) {
      // The head may arrive split over calls; it is added only once whole, with its timestamp
      // rewritten.
      if (head_.size() < kTagHeadSize) {
        const std::size_t take = std::min(bytes.size(), kTagHeadSize - head_.size());
        head_.append(text(bytes.first(take)));
        bytes = bytes.subspan(take);
        media_left_ -= take;
        if (head_.size() == kTagHeadSize) {
          FlvSeekablePart::SetTimestamp(head_, media_time_ms_);
          part_.AddCopy(head_);
        }
        continue;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), media_left_));
      // Views must stay valid until the part's next Flush.
      part_.AddView(bytes.first(take));
      bytes = bytes.subspan(take);
      media_left_ -= take;
      continue;
    }
    if (!any_tag_) {
      before_tags_.append(text(bytes));  // the FLV header: the file writes its own
      return;
    }
    // A stream that stopped looking like FLV, or the start of a tag head that
    // never completed (at the end).
    if (!reader_.Lost() && tail_ == CutTail::kDrop) {
      report_.dropped_tail_bytes += bytes.size();
      return;
    }
    if (!part_.begun()) BeginFile(part_, stream_metadata_);
    part_.AddCopy(text(bytes));
    return;
  }
}

void FlvSeekableStream::CompleteScriptTag() {
  in_script_ = false;
  const std::int64_t placed = Place(tag_);
  if (IsMetadataTag(script_)) {
    if (!part_.begun()) {
      // The stream's metadata is only kept while the file has not begun; later ones are counted.
      stream_metadata_ = std::move(script_);
    } else {
      ++report_.metadata_tags_left_out;
    }
    script_.clear();
    return;
  }
  if (!part_.begun()) BeginFile(part_, stream_metadata_);
  part_.AddTag(script_, FileTime(placed), FlvSeekablePart::TagRole::kOther);
  script_.clear();
}

void FlvSeekableStream::AfterFeed() {
  // A stream the reader lost before any tag is written as raw bytes, header included.
  if (!any_tag_ && reader_.Lost() && !before_tags_.empty()) part_.AddCopy(std::exchange(before_tags_, {}));
}

bool FlvSeekableStream::GoOnIn(int current, int next, const std::string& next_path) {
  FlvSeekablePart next_part(next_path, index_capacity_);
  // The next file gets the latest metadata and the codec configurations at 0, so it plays on its
  // own. It is flushed before the current file is finished, and a failed index write there is only
  // logged.
  BeginFile(next_part, reader_.LatestMetadata());
  for (const std::string* config : {&reader_.AudioConfig(), &reader_.VideoConfig()}) {
    if (!config->empty()) next_part.AddTag(*config, 0, FlvSeekablePart::TagRole::kOther);
  }
  if (!next_part.Flush(next)) return false;
  if (!part_.Finish(current)) LogCaptureWarning("writing the index of " + path_ + " failed: " + ErrnoText(errno));
  part_ = std::move(next_part);
  path_ = next_path;
  frame_seen_ = false;
  return true;
}

bool FlvSeekableStream::Flush(int fd) { return part_.Flush(fd); }

bool FlvSeekableStream::Finish(int fd) {
  bool written = true;
  if (in_script_) {
    in_script_ = false;
    if (tail_ == CutTail::kKeep) {
      if (!part_.begun()) BeginFile(part_, stream_metadata_);
      part_.AddTag(script_, FileTime(Place(tag_)), FlvSeekablePart::TagRole::kOther);
    } else {
      // The whole buffered script tag counts as dropped.
      report_.dropped_tail_bytes += script_.size();
    }
  } else if (media_left_ > 0) {
    if (tail_ == CutTail::kKeep) {
      // A whole head was already added; only a partial one still needs adding.
      if (head_.size() < kTagHeadSize) part_.AddCopy(head_);
    } else {
      const std::uint64_t unwritten_head = head_.size() < kTagHeadSize ? head_.size() : 0;
      // With the head added at 5000 and 300 body bytes since, 5311 - 5000 = 311 bytes count as
      // dropped.
      report_.dropped_tail_bytes += part_.size_bytes() - media_at_ + unwritten_head;
      written = part_.CutBackTo(fd, media_at_);
    }
    media_left_ = 0;
  }
  // A stream with a header but no tag still gets a file with its header and reserve.
  if (!part_.begun() && !reader_.Lost() && !reader_.HeaderBytes().empty()) {
    BeginFile(part_, stream_metadata_);
  } else if (!before_tags_.empty()) {
    part_.AddCopy(std::exchange(before_tags_, {}));
  }
  // When the cut failed, the part is not finished.
  written = written && part_.Finish(fd);
  report_.last_part = part_.summary();
  return written;
}

}  // namespace liverec
