/*
 * Splits one FLV stream into numbered part files. Write feeds each piece to the FlvTagReader,
 * which calls back OnTag and OnBytes on this object. OnTag tracks the part's start time and
 * whether it holds media, and asks CutDue whether this tag is a due cut point; Cut then opens the
 * next part and writes its head before any of the tag's bytes arrive. In the as-sent form OnBytes
 * only gathers spans in pending_, which Flush writes after each piece; the seekable form passes
 * tags and bytes to FlvSeekableStream, which writes on Flush. file_ is set only during Write and
 * Finish, and after a failed write nothing more is written.
 */
#include "capture/flv_split_writer.h"

#include <fcntl.h>

#include <cerrno>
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

// Example: "rec/show.flv" with number 2 loses its extension to "rec/show" and becomes
// "rec/show.part002.flv"; %03d pads to three digits, so number 1000 gives ".part1000".
std::string SplitPartPath(const std::string& first_path, int number) {
  std::string stem = first_path;
  if (stem.ends_with(kFlvExtension)) stem.resize(stem.size() - kFlvExtension.size());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".part%03d", number);
  return stem + suffix + std::string(kFlvExtension);
}

FlvSplitWriter::FlvSplitWriter(SplitLimits limits, std::string first_path, FlvFileForm form, CutTail tail,
                               std::size_t index_capacity)
    : limits_(limits), first_path_(std::move(first_path)), current_path_(first_path_) {
  // Only the seekable form gets a FlvSeekableStream, and it holds a reference to reader_.
  if (form == FlvFileForm::kSeekable) seekable_.emplace(reader_, current_path_, tail, index_capacity);
}

CaptureError FlvSplitWriter::Write(std::span<const Bytes> pieces, UniqueFd& file) {
  file_ = &file;
  for (const Bytes& piece : pieces) {
    // Once a write has failed, the remaining pieces are not fed to the reader at all.
    if (write_failed_) break;
    reader_.Feed(piece, *this);
    // Lets the seekable stream notice a reader that went Lost at the stream's start, so those
    // bytes are written as sent.
    if (seekable_) seekable_->AfterFeed();
    // Bytes held by the reader are valid only until the Feed has returned.
    Flush();
  }
  // Cleared so that the caller's descriptor is reachable only while Write or Finish runs.
  file_ = nullptr;
  return write_failed_ ? CaptureError::kWriteFailed : CaptureError::kOk;
}

CaptureError FlvSplitWriter::Finish(UniqueFd& file) {
  file_ = &file;
  // The reader first hands over any held-back partial tag head through OnBytes; the seekable
  // stream then ends its file with its index.
  reader_.Finish(*this);
  if (seekable_ && !write_failed_ && !seekable_->Finish(file_->get())) write_failed_ = true;
  Flush();
  file_ = nullptr;
  return write_failed_ ? CaptureError::kWriteFailed : CaptureError::kOk;
}

const FlvWriteReport& FlvSplitWriter::report() const {
  // One static empty report stands for the as-sent form, which changes nothing.
  static const FlvWriteReport kAsSent;
  return seekable_ ? seekable_->report() : kAsSent;
}

std::vector<FinishedPart> FlvSplitWriter::TakeFinishedParts() { return std::exchange(finished_, {}); }

void FlvSplitWriter::OnBytes(Bytes bytes) {
  // Counts every byte given for the current part, written or still pending, so the size limit sees
  // pending bytes too.
  part_bytes_ += static_cast<std::int64_t>(bytes.size());
  if (seekable_) {
    seekable_->OnBytes(bytes);
    return;
  }
  pending_.push_back(bytes);
}

void FlvSplitWriter::OnTag(const FlvTag& tag) {
  const bool frame = tag.kind != FlvTagKind::kScript && !tag.sequence_header;
  // The first frame sets the part's start, and a lower timestamp resets it. Example: start 5000,
  // then a frame at 200 makes the start 200, so the time limit counts from 200.
  if (frame && (!part_started_ || tag.timestamp_ms < part_start_ms_)) {
    // A stream whose timestamps start again counts its media time from there.
    part_start_ms_ = tag.timestamp_ms;
    part_started_ = true;
  }
  // Checked before the tag's bytes are given, so the tag that causes the cut begins the new part.
  if (CutDue(tag)) Cut(tag.timestamp_ms);
  // Set after the cut check: the cut's own frame is the new part's first media, so a part is never
  // cut before it holds a frame.
  if (frame) part_has_media_ = true;
  if (seekable_) seekable_->OnTag(tag);
}

bool FlvSplitWriter::CutDue(const FlvTag& tag) const {
  const bool cut_point = (tag.kind == FlvTagKind::kVideo && tag.keyframe) ||
                         (reader_.AudioOnly() && tag.kind == FlvTagKind::kAudio && !tag.sequence_header);
  // A part holds at least one frame, whatever the limits.
  if (!cut_point || !part_has_media_ || write_failed_) return false;
  // Example: media_ms 60000, part start 10000, keyframe at 70000: 60000 >= 60000, so the cut is
  // due.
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
  // Tries part numbers upward from the current one. A name that exists (EEXIST) moves on to the
  // next number; any other open error stops at once. Example: with .part002.flv already present,
  // .part003.flv is tried next.
  for (int tries = 0; tries < kPartNameTries && !next.valid(); ++tries) {
    next_path = SplitPartPath(first_path_, ++number);
    next.reset(::open(next_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!next.valid() && errno != EEXIST) break;
  }
  // No cut is made and part_has_media_ stays set, so CutDue returns true again at the next cut
  // point and the cut is retried.
  if (!next.valid()) {
    LogCaptureWarning("cannot begin the part " + next_path + ": " + ErrnoText(errno) + "; the recording goes on in " +
                      current_path_);
    return;
  }
  // The new part's head: the stream's head at the cut (as sent), or the seekable
  // file's own.
  std::string head;
  bool began = false;
  if (seekable_) {
    began = seekable_->GoOnIn(file_->get(), next.get(), next_path);
  } else {
    // The stream's header, latest metadata and sequence headers, each stamped with the cut's
    // timestamp so the new part's times do not go back.
    head = reader_.FileHead(timestamp_ms);
    const Bytes head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    began = WriteAll(next.get(), {&head_bytes, 1});
  }
  if (!began) {
    LogCaptureWarning("writing the part " + next_path + " failed: " + ErrnoText(errno) +
                      "; the recording goes on in " + current_path_);
    next.reset();
    DeleteFile(next_path);
    return;
  }
  Log(LogLevel::kInfo, "capture", "the recording goes on in " + next_path);
  // The old part is recorded as finished, and the caller's descriptor is replaced by the new
  // part's.
  finished_.push_back({current_path_, next_path});
  *file_ = std::move(next);
  current_path_ = next_path;
  part_number_ = number;
  // The new part's size starts at its head: the seekable stream's own count, or the bytes of the
  // head just written.
  part_bytes_ = static_cast<std::int64_t>(seekable_ ? seekable_->size_bytes() : head.size());
  part_has_media_ = false;
  part_start_ms_ = timestamp_ms;
  part_started_ = true;
}

void FlvSplitWriter::Flush() {
  // A failed write leaves errno for the caller's report.
  if (seekable_) {
    if (!write_failed_ && !seekable_->Flush(file_->get())) write_failed_ = true;
    return;
  }
  // pending_ is cleared even after a failure, because its spans point into pieces or reader
  // buffers that stop being valid after the Feed.
  if (!write_failed_ && !pending_.empty() && !WriteAll(file_->get(), pending_)) write_failed_ = true;
  pending_.clear();
}

}  // namespace liverec
