#include "capture/flv_split_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "capture/failure_detail.h"
#include "capture/write_all.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace liverec {
namespace {

constexpr std::string_view kFlvExtension = ".flv";
// Names tried for a part before the cut is given up until the next keyframe.
constexpr int kPartNameTries = 100;

}  // namespace

std::string SplitPartPath(const std::string& first_path, int number) {
  std::string stem = first_path;
  if (stem.ends_with(kFlvExtension)) stem.resize(stem.size() - kFlvExtension.size());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".part%03d", number);
  return stem + suffix + std::string(kFlvExtension);
}

FlvSplitWriter::FlvSplitWriter(SplitLimits limits, std::string first_path, FlvFileForm form, CutTail tail,
                               std::size_t index_capacity)
    : limits_(limits),
      first_path_(std::move(first_path)),
      form_(form),
      tail_(tail),
      index_capacity_(index_capacity),
      current_path_(first_path_) {
  if (form_ == FlvFileForm::kSeekable) part_.emplace(current_path_, index_capacity_);
}

CaptureError FlvSplitWriter::Write(std::span<const Bytes> pieces, UniqueFd& file) {
  file_ = &file;
  for (const Bytes& piece : pieces) {
    if (write_failed_) break;
    reader_.Feed(piece, *this);
    if (part_ && !any_tag_ && reader_.Lost() && !before_tags_.empty()) {
      // No FLV from the start: the file takes the stream as sent.
      part_->AddBytes(std::exchange(before_tags_, {}));
    }
    // Bytes held by the reader are valid only until the Feed has returned.
    Flush();
  }
  file_ = nullptr;
  return write_failed_ ? CaptureError::kWriteFailed : CaptureError::kOk;
}

CaptureError FlvSplitWriter::Finish(UniqueFd& file) {
  file_ = &file;
  finishing_ = true;
  reader_.Finish(*this);
  if (part_ && !write_failed_) {
    if (in_tag_) {
      in_tag_ = false;
      if (tail_ == CutTail::kKeep) {
        std::optional<FlvTimeline::Jump> jump;
        AddSeekableTag(tag_, tag_bytes_, timeline_.Place(tag_, &jump));
      } else {
        report_.dropped_tail_bytes += tag_bytes_.size();
      }
    }
    if (!part_->begun() && !reader_.Lost() && !reader_.HeaderBytes().empty()) {
      BeginSeekablePart(*part_, stream_metadata_);
    } else if (!before_tags_.empty()) {
      part_->AddBytes(std::exchange(before_tags_, {}));
    }
    if (!part_->Finish(file_->get())) write_failed_ = true;
    report_.last_part = part_->summary();
  }
  Flush();
  file_ = nullptr;
  return write_failed_ ? CaptureError::kWriteFailed : CaptureError::kOk;
}

std::vector<FinishedPart> FlvSplitWriter::TakeFinishedParts() { return std::exchange(finished_, {}); }

void FlvSplitWriter::OnBytes(Bytes bytes) {
  part_bytes_ += static_cast<std::int64_t>(bytes.size());
  if (part_) {
    TakeSeekableBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return;
  }
  pending_.push_back(bytes);
}

void FlvSplitWriter::TakeSeekableBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_tag_) {
      const std::size_t size = 11 + static_cast<std::size_t>(tag_.data_size) + 4;
      const std::size_t take = std::min(bytes.size(), size - tag_bytes_.size());
      tag_bytes_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (tag_bytes_.size() == size) CompleteSeekableTag();
      continue;
    }
    if (!any_tag_) {
      before_tags_.append(bytes);  // the FLV header, which the part writes itself
      return;
    }
    // A stream that stopped looking like FLV, or the start of a tag head that
    // never completed.
    if (finishing_ && !reader_.Lost() && tail_ == CutTail::kDrop) {
      report_.dropped_tail_bytes += bytes.size();
      return;
    }
    if (!part_->begun()) BeginSeekablePart(*part_, stream_metadata_);
    part_->AddBytes(bytes);
    return;
  }
}

void FlvSplitWriter::CompleteSeekableTag() {
  in_tag_ = false;
  std::optional<FlvTimeline::Jump> jump;
  const std::int64_t placed = timeline_.Place(tag_, &jump);
  if (jump) {
    ++report_.jumps;
    Log(LogLevel::kInfo, "capture",
        current_path_ + ": the stream's timestamps jump from " + std::to_string(jump->from_ms) + " ms to " +
            std::to_string(jump->to_ms) + " ms (stream byte " + std::to_string(tag_.offset) +
            "); the file goes on at " + std::to_string(jump->at_ms - part_base_ms_) + " ms");
  }
  if (tag_.kind == FlvTagKind::kScript && IsMetadataTag(tag_bytes_)) {
    if (!part_->begun()) {
      stream_metadata_ = std::move(tag_bytes_);
    } else {
      ++report_.metadata_tags_left_out;
    }
    tag_bytes_.clear();
    return;
  }
  AddSeekableTag(tag_, tag_bytes_, placed);
  tag_bytes_.clear();
}

void FlvSplitWriter::AddSeekableTag(const FlvTag& tag, std::string_view bytes, std::int64_t placed_ms) {
  if (!part_->begun()) BeginSeekablePart(*part_, stream_metadata_);
  using Role = FlvSeekablePart::TagRole;
  Role role = Role::kOther;
  if (IsMediaFrame(tag)) {
    if (report_.first_frame_sent_ms < 0) report_.first_frame_sent_ms = tag.timestamp_ms;
    if (!part_frame_seen_) {
      part_frame_seen_ = true;
      part_base_ms_ = placed_ms;
    }
    role = tag.keyframe                                              ? Role::kKeyframe
           : tag.kind == FlvTagKind::kAudio && reader_.AudioOnly() ? Role::kAudioOnlyFrame
                                                                    : Role::kFrame;
  }
  // Head tags before the file's first frame, and frames a little before it, at 0.
  const std::int64_t time = part_frame_seen_ ? std::clamp<std::int64_t>(placed_ms - part_base_ms_, 0, UINT32_MAX) : 0;
  part_->AddTag(bytes, static_cast<std::uint32_t>(time), role);
}

bool FlvSplitWriter::BeginSeekablePart(FlvSeekablePart& part, std::string_view metadata) const {
  const std::string header = reader_.HeaderBytes();
  if (header.empty()) return false;
  part.Begin(header, metadata);
  return true;
}

void FlvSplitWriter::OnTag(const FlvTag& tag) {
  if (part_) {
    any_tag_ = true;
    before_tags_.clear();
  }
  const bool frame = tag.kind != FlvTagKind::kScript && !tag.sequence_header;
  if (frame && (!part_started_ || tag.timestamp_ms < part_start_ms_)) {
    // A stream whose timestamps start again counts its media time from there.
    part_start_ms_ = tag.timestamp_ms;
    part_started_ = true;
  }
  if (CutDue(tag)) Cut(tag.timestamp_ms);
  if (frame) part_has_media_ = true;
  if (part_) {
    tag_ = tag;
    tag_bytes_.clear();
    in_tag_ = true;
  }
}

bool FlvSplitWriter::CutDue(const FlvTag& tag) const {
  const bool cut_point = (tag.kind == FlvTagKind::kVideo && tag.keyframe) ||
                         (reader_.AudioOnly() && tag.kind == FlvTagKind::kAudio && !tag.sequence_header);
  // A part holds at least one frame, whatever the limits.
  if (!cut_point || !part_has_media_ || write_failed_) return false;
  const bool time_due = limits_.media_ms > 0 && tag.timestamp_ms - part_start_ms_ >= limits_.media_ms;
  const bool size_due = limits_.size_bytes > 0 && part_bytes_ >= limits_.size_bytes;
  return time_due || size_due;
}

void FlvSplitWriter::Cut(std::uint32_t timestamp_ms) {
  // Everything before the cut's tag belongs to the part that ends here.
  Flush();
  if (write_failed_) return;
  UniqueFd next;
  std::string next_path;
  int number = part_number_;
  for (int tries = 0; tries < kPartNameTries && !next.valid(); ++tries) {
    next_path = SplitPartPath(first_path_, ++number);
    next.reset(::open(next_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!next.valid() && errno != EEXIST) break;
  }
  if (!next.valid()) {
    LogCaptureWarning("cannot begin the part " + next_path + ": " + ErrnoText(errno) + "; the recording goes on in " +
                      current_path_);
    return;
  }
  std::optional<FlvSeekablePart> next_part;
  std::string head;
  if (part_) {
    next_part.emplace(next_path, index_capacity_);
    BeginSeekablePart(*next_part, reader_.LatestMetadata());
    for (const std::string* config : {&reader_.AudioConfig(), &reader_.VideoConfig()}) {
      if (!config->empty()) next_part->AddTag(*config, 0, FlvSeekablePart::TagRole::kOther);
    }
  } else {
    head = reader_.FileHead(timestamp_ms);
  }
  const Bytes head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  if (next_part ? !next_part->Flush(next.get()) : !WriteAll(next.get(), {&head_bytes, 1})) {
    LogCaptureWarning("writing the part " + next_path + " failed: " + ErrnoText(errno) +
                      "; the recording goes on in " + current_path_);
    next.reset();
    DeleteFile(next_path);
    return;
  }
  if (part_) {
    if (!part_->Finish(file_->get())) {
      LogCaptureWarning("writing the index of " + current_path_ + " failed: " + ErrnoText(errno));
    }
    part_ = std::move(next_part);
    part_frame_seen_ = false;
  }
  Log(LogLevel::kInfo, "capture", "the recording goes on in " + next_path);
  finished_.push_back({current_path_, next_path});
  *file_ = std::move(next);
  current_path_ = next_path;
  part_number_ = number;
  part_bytes_ = static_cast<std::int64_t>(part_ ? part_->size_bytes() : head.size());
  part_has_media_ = false;
  part_start_ms_ = timestamp_ms;
  part_started_ = true;
}

void FlvSplitWriter::Flush() {
  // A failed write leaves errno for the caller's report.
  if (part_) {
    if (!write_failed_ && !part_->Flush(file_->get())) write_failed_ = true;
    return;
  }
  if (!write_failed_ && !pending_.empty() && !WriteAll(file_->get(), pending_)) write_failed_ = true;
  pending_.clear();
}

}  // namespace liverec
