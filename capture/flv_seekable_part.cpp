#include "capture/flv_seekable_part.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "capture/write_all.h"
#include "platform/log.h"

namespace liverec {
namespace {

constexpr std::size_t kTagHeadSize = 11;
// An audio-only file's index notes an audio frame this often.
constexpr std::uint32_t kAudioEntryIntervalMs = 2000;
// The duration counts the last frame's own length, up to this.
constexpr std::uint32_t kMaxFrameMs = 1000;
// Bytes passed on without a copy are at least this many; smaller ones are copied.
constexpr std::size_t kViewBytes = 4096;
// The largest onMetaData of a stream whose properties a file keeps.
constexpr std::size_t kMaxStreamMetadataBytes = 64 * 1024;

// The filler's nulls, written from this block.
constexpr std::array<std::uint8_t, 64 * 1024> kNullBlock = [] {
  std::array<std::uint8_t, 64 * 1024> block{};
  block.fill(kAmfNull);
  return block;
}();

bool WriteAt(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Writes the tag of `pieces` at `offset`, its nulls from kNullBlock, so that
// ending a file holds no copy of its reserve in memory (hundreds of recordings
// may end at once).
bool WriteTagAt(int fd, const MetadataTagPieces& pieces, std::uint64_t offset) {
  if (!WriteAt(fd, pieces.head, offset)) return false;
  offset += pieces.head.size();
  for (std::size_t left = pieces.nulls; left > 0;) {
    const std::size_t size = std::min(left, kNullBlock.size());
    if (!WriteAt(fd, std::string_view(reinterpret_cast<const char*>(kNullBlock.data()), size), offset)) return false;
    offset += size;
    left -= size;
  }
  return WriteAt(fd, pieces.tail, offset);
}

}  // namespace

FlvSeekablePart::FlvSeekablePart(std::string path, std::size_t capacity)
    : path_(std::move(path)), capacity_(capacity) {}

void FlvSeekablePart::Begin(std::string_view header, std::string_view stream_metadata) {
  if (stream_metadata.size() > kMaxStreamMetadataBytes) {
    // The reserve must stay far within a tag's 16 MiB.
    Log(LogLevel::kInfo, "capture", path_ + ": the stream's metadata is too large to keep; left out");
  } else if (!stream_metadata.empty()) {
    if (std::optional<StreamProperties> properties = ReadStreamProperties(stream_metadata)) {
      properties_ = std::move(*properties);
      summary_.stream_metadata_kept = true;
    } else {
      Log(LogLevel::kInfo, "capture", path_ + ": the stream's metadata is no AMF0 this reader knows; left out");
    }
  }
  metadata_size_ = ReservedMetadataSize(properties_, capacity_);
  metadata_at_ = size_bytes_ + header.size();
  AddCopy(header);
  // The filler's nulls are written from one constant block, not held in memory.
  const std::optional<MetadataTagPieces> reserve = MetadataTagParts(properties_, nullptr, metadata_size_);
  AddCopy(reserve->head);
  for (std::size_t left = reserve->nulls; left > 0;) {
    const std::size_t size = std::min(left, kNullBlock.size());
    AddView(std::span(kNullBlock.data(), size));
    left -= size;
  }
  AddCopy(reserve->tail);
  begun_ = true;
}

void FlvSeekablePart::SetTimestamp(std::string& head, std::uint32_t timestamp_ms) {
  if (head.size() < kTagHeadSize) return;
  head[4] = static_cast<char>(timestamp_ms >> 16 & 0xFF);
  head[5] = static_cast<char>(timestamp_ms >> 8 & 0xFF);
  head[6] = static_cast<char>(timestamp_ms & 0xFF);
  head[7] = static_cast<char>(timestamp_ms >> 24 & 0xFF);
}

void FlvSeekablePart::AddCopy(std::string_view bytes) {
  if (bytes.empty()) return;
  size_bytes_ += bytes.size();
  if (!pending_.empty() && pending_.back().view == nullptr) {
    pending_.back().size += bytes.size();  // the copies are consecutive
  } else {
    pending_.push_back({nullptr, copies_.size(), bytes.size()});
  }
  copies_ += bytes;
}

void FlvSeekablePart::AddView(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kViewBytes) {
    AddCopy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return;
  }
  size_bytes_ += bytes.size();
  pending_.push_back({bytes.data(), 0, bytes.size()});
}

void FlvSeekablePart::AddTag(std::string_view tag, std::uint32_t timestamp_ms, TagRole role) {
  NoteTag(timestamp_ms, role);
  std::string copy(tag);
  SetTimestamp(copy, timestamp_ms);
  AddCopy(copy);
}

void FlvSeekablePart::NoteTag(std::uint32_t timestamp_ms, TagRole role) {
  const std::uint64_t position = size_bytes_;
  if (role == TagRole::kOther) return;
  last_frame_ = {position, last_ms_, previous_ms_, summary_.keyframes};
  Note(timestamp_ms);
  bool entry = role == TagRole::kKeyframe;
  if (role == TagRole::kAudioOnlyFrame &&
      (!any_audio_entry_ || timestamp_ms >= last_audio_entry_ms_ + kAudioEntryIntervalMs)) {
    entry = true;
    any_audio_entry_ = true;
    last_audio_entry_ms_ = timestamp_ms;
  }
  if (!entry) return;
  ++summary_.keyframes;
  if (seen_++ % stride_ != 0) return;
  keyframes_.push_back({timestamp_ms, position});
  // Four times the reserve: far more than a file can show, so the thinning at
  // the end still has evenly spaced keyframes to choose from.
  if (keyframes_.size() >= 4 * std::max<std::size_t>(capacity_, 1)) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keyframes_.size(); i += 2) keyframes_[kept++] = keyframes_[i];
    keyframes_.resize(kept);
    stride_ *= 2;
  }
}

void FlvSeekablePart::Note(std::uint32_t timestamp_ms) {
  if (timestamp_ms >= last_ms_) {
    previous_ms_ = last_ms_;
    last_ms_ = timestamp_ms;
  }
}

bool FlvSeekablePart::Flush(int fd) {
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(pending_.size());
  const auto* copies = reinterpret_cast<const std::uint8_t*>(copies_.data());
  for (const Segment& segment : pending_) {
    pieces.emplace_back(segment.view != nullptr ? segment.view : copies + segment.offset, segment.size);
  }
  const bool written = pieces.empty() || WriteAll(fd, pieces);
  pending_.clear();
  copies_.clear();  // its room stays for the next bytes
  return written;
}

bool FlvSeekablePart::CutBackTo(int fd, std::uint64_t size_bytes) {
  if (!Flush(fd) || ::ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) return false;
  size_bytes_ = size_bytes;
  // The frame cut off counts no more: not in the duration, not in the index.
  if (last_frame_.position >= size_bytes) {
    last_ms_ = last_frame_.last_ms;
    previous_ms_ = last_frame_.previous_ms;
    summary_.keyframes = last_frame_.keyframes;
    while (!keyframes_.empty() && keyframes_.back().position >= size_bytes) keyframes_.pop_back();
  }
  return true;
}

std::vector<KeyframeEntry> FlvSeekablePart::IndexThatFits(std::size_t room) const {
  if (keyframes_.size() <= room) return keyframes_;
  std::vector<KeyframeEntry> index;
  if (room == 0) return index;
  index.reserve(room);
  // Evenly spaced over the file, its first and last keyframe included.
  const std::size_t last = keyframes_.size() - 1;
  for (std::size_t i = 0; i < room; ++i) {
    index.push_back(keyframes_[room == 1 ? 0 : i * last / (room - 1)]);
  }
  return index;
}

bool FlvSeekablePart::Finish(int fd) {
  if (!Flush(fd)) return false;
  if (!begun_) return true;
  const std::vector<KeyframeEntry> index = IndexThatFits(MetadataCapacity(properties_, metadata_size_));
  summary_.file_size_bytes = size_bytes_;
  summary_.last_timestamp_ms = last_ms_;
  summary_.duration_seconds = (last_ms_ + std::min(last_ms_ - previous_ms_, kMaxFrameMs)) / 1000.0;
  summary_.indexed_keyframes = index.size();
  if (index.size() < summary_.keyframes) {
    Log(LogLevel::kInfo, "capture",
        path_ + ": " + std::to_string(summary_.keyframes) + " keyframes, more than the index holds; it keeps " +
            std::to_string(index.size()) + " evenly spaced ones");
  }
  FileFacts facts;
  facts.duration_seconds = summary_.duration_seconds;
  facts.file_size_bytes = size_bytes_;
  facts.last_timestamp_ms = last_ms_;
  facts.keyframes = index;
  const std::optional<MetadataTagPieces> pieces = MetadataTagParts(properties_, &facts, metadata_size_);
  // The index is cut to the reserve's capacity, so the facts always fit.
  return !pieces || WriteTagAt(fd, *pieces, metadata_at_);
}

}  // namespace liverec
