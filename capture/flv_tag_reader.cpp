/*
 * Parses FLV with a state machine driven by Feed. kHeader collects the FLV header and first
 * back-pointer. kTagHead reads each tag's 11-byte head and up to two data bytes, judges them in
 * JudgeHead and reports the tag to the sink. kTagRest counts down the tag's remaining bytes,
 * copying the whole tag when it is a small script tag or sequence header. Bytes go to the sink as
 * spans of the piece, except a head split across pieces, which is held in one of two buffers until
 * complete. EndTag keeps copied tags for FileHead to restamp, and an unknown tag type or a bad
 * header switches to kLost.
 */
#include "capture/flv_tag_reader.h"

#include <algorithm>
#include <string_view>

namespace liverec {
namespace {

constexpr std::uint8_t kAudioType = 8;
constexpr std::uint8_t kVideoType = 9;
constexpr std::uint8_t kScriptType = 18;
constexpr std::uint8_t kTypeMask = 0x1F;
constexpr std::uint8_t kFilteredBit = 0x20;  // encrypted data: nothing to judge in it

constexpr std::size_t kTagHeadSize = 11;
constexpr std::size_t kBackPointerSize = 4;
constexpr std::size_t kFlvHeaderSize = 9;
// An audio or video tag's first two data bytes say what it holds.
constexpr std::size_t kPeekBytes = 2;

// Legacy video codec ids followed by a packet-type byte (0 configuration, 1 picture,
// 2 end of sequence): AVC, and the HEVC and AV1 ids that live servers use.
constexpr std::uint8_t kCodecAvc = 7;
constexpr std::uint8_t kCodecHevc = 12;
constexpr std::uint8_t kCodecAv1 = 13;
constexpr std::uint8_t kSoundAac = 10;
constexpr std::uint8_t kSoundExHeader = 9;
constexpr std::uint8_t kVideoExHeaderBit = 0x80;
constexpr std::uint8_t kKeyFrame = 1;

// Enhanced tags' packet types.
constexpr std::uint8_t kSequenceStart = 0;
constexpr std::uint8_t kCodedFrames = 1;
constexpr std::uint8_t kCodedFramesX = 3;
constexpr std::uint8_t kMpeg2TsSequenceStart = 5;

// Big-endian 24-bit value, as FLV stores sizes and timestamps.
std::uint32_t ReadBe24(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 16 | static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
}

// Only the low five bits name the type; the bits above them, such as the filtered bit, are ignored
// here.
bool KnownTagType(std::uint8_t first) {
  const std::uint8_t type = first & kTypeMask;
  return type == kAudioType || type == kVideoType || type == kScriptType;
}

// Script data naming the stream's metadata: the AMF0 string "onMetaData", alone or
// after "@setDataFrame".
bool IsMetadata(std::string_view tag) {
  // AMF0 strings: marker byte 2, a 16-bit big-endian length, then the characters.
  static constexpr std::string_view kName("\x02\x00\x0aonMetaData", 13);
  static constexpr std::string_view kSetDataFrame("\x02\x00\x0d@setDataFrame", 16);
  // The data begins after the 11-byte head; a copy shorter than that gives an empty view and so is
  // not metadata.
  std::string_view data = tag.substr(std::min(tag.size(), kTagHeadSize));
  if (data.starts_with(kSetDataFrame)) data.remove_prefix(kSetDataFrame.size());
  return data.starts_with(kName);
}

// The bytes of a tag's start that JudgeHead reads: the head, and for audio and
// video the first data bytes. `count` bytes of `head` are known.
std::size_t HeadBytesNeeded(const std::uint8_t* head, std::size_t count) {
  // Example: with fewer than 11 bytes known the answer is 11. A video head with data_size 1 needs
  // 12, one with data_size 500 needs 13, and script or filtered tags need only 11.
  if (count < kTagHeadSize) return kTagHeadSize;
  const std::uint8_t type = head[0] & kTypeMask;
  if ((head[0] & kFilteredBit) != 0 || type == kScriptType) return kTagHeadSize;
  return kTagHeadSize + std::min<std::size_t>(kPeekBytes, ReadBe24(head + 1));
}

}  // namespace

bool FlvTagReader::AudioOnly() const {
  constexpr std::uint8_t kHasVideo = 0x01;
  constexpr std::uint8_t kHasAudio = 0x04;
  // Byte 4 of the FLV header holds the flags; before the header is read the stream does not count
  // as audio only.
  if (header_.size() < 5) return false;
  const auto flags = static_cast<std::uint8_t>(header_[4]);
  return (flags & kHasVideo) == 0 && (flags & kHasAudio) != 0;
}

FlvTag FlvTagReader::JudgeHead(const std::uint8_t* head) const {
  FlvTag tag;
  const std::uint8_t type = head[0] & kTypeMask;
  tag.kind = type == kAudioType ? FlvTagKind::kAudio : type == kVideoType ? FlvTagKind::kVideo : FlvTagKind::kScript;
  tag.offset = head_offset_;
  tag.data_size = ReadBe24(head + 1);
  // Bytes 4 to 6 give the low 24 bits and byte 7 the top 8: bytes 00 01 F4 01 give 0x010001F4.
  tag.timestamp_ms = ReadBe24(head + 4) | static_cast<std::uint32_t>(head[7]) << 24;
  if ((head[0] & kFilteredBit) != 0 || tag.kind == FlvTagKind::kScript) return tag;

  const std::size_t peeked = std::min<std::size_t>(kPeekBytes, tag.data_size);
  // A media tag with no data is neither a keyframe nor a sequence header.
  if (peeked == 0) return tag;
  const std::uint8_t first = head[kTagHeadSize];
  const bool second_known = peeked > 1;
  // An unknown second byte is set to 0xFF, so it matches neither packet type 0 nor 1.
  const std::uint8_t second = second_known ? head[kTagHeadSize + 1] : 0xFF;
  if (tag.kind == FlvTagKind::kAudio) {
    const std::uint8_t format = first >> 4;
    if (format == kSoundExHeader) {
      // Enhanced audio keeps its packet type in the low four bits of the first byte.
      tag.sequence_header = (first & 0x0F) == kSequenceStart;
    } else if (format == kSoundAac) {
      // AAC packet type 0 is the configuration; with only one data byte the tag is not taken as a
      // sequence header.
      tag.sequence_header = second_known && second == 0;
    }
    return tag;
  }
  // Enhanced video: frame type in bits 4 to 6, packet type in the low four bits.
  if ((first & kVideoExHeaderBit) != 0) {
    const std::uint8_t frame_type = (first >> 4) & 0x07;
    const std::uint8_t packet_type = first & 0x0F;
    tag.sequence_header = packet_type == kSequenceStart || packet_type == kMpeg2TsSequenceStart;
    // Only coded-frame packets of a key frame count as keyframes, so a key-type SequenceStart is
    // never a cut point.
    tag.keyframe = frame_type == kKeyFrame && (packet_type == kCodedFrames || packet_type == kCodedFramesX);
    return tag;
  }
  const std::uint8_t frame_type = first >> 4;
  const std::uint8_t codec = first & 0x0F;
  if (codec == kCodecAvc || codec == kCodecHevc || codec == kCodecAv1) {
    tag.sequence_header = second_known && second == 0;
    tag.keyframe = frame_type == kKeyFrame && second_known && second == 1;
  } else {
    // Other legacy codecs have no packet type, so the frame type alone decides.
    tag.keyframe = frame_type == kKeyFrame;
  }
  return tag;
}

void FlvTagReader::BeginTag(const FlvTag& tag, const std::uint8_t* head) {
  // Passing 11 as the known count yields exactly the bytes Feed consumed as the head, so tag_left_
  // covers the rest of the tag and its back-pointer. Example: a video tag with data_size 500
  // consumes 13 bytes, leaving 11 + 500 + 4 - 13 = 502.
  const std::size_t head_size = HeadBytesNeeded(head, kTagHeadSize);
  tag_ = tag;
  tag_left_ = kTagHeadSize + static_cast<std::uint64_t>(tag.data_size) + kBackPointerSize - head_size;
  // Larger script tags and sequence headers pass through uncopied, and the kept copies stay as
  // they were.
  copying_ = (tag.kind == FlvTagKind::kScript && tag.data_size <= kMaxMetadataBytes) ||
             (tag.sequence_header && tag.data_size <= kMaxSequenceHeaderBytes);
  if (copying_) copy_.assign(reinterpret_cast<const char*>(head), head_size);
  held_count_ = 0;
  state_ = State::kTagRest;
}

void FlvTagReader::EndTag() {
  if (copying_) {
    switch (tag_.kind) {
      case FlvTagKind::kScript:
        // A script tag that is not onMetaData is discarded, so the previous metadata stays.
        if (IsMetadata(copy_)) metadata_ = std::move(copy_);
        break;
      case FlvTagKind::kAudio:
        audio_config_ = std::move(copy_);
        break;
      case FlvTagKind::kVideo:
        video_config_ = std::move(copy_);
        break;
    }
    copy_.clear();
    copying_ = false;
  }
  state_ = State::kTagHead;
}

void FlvTagReader::Feed(Bytes piece, FlvTagSink& sink) {
  std::size_t pos = 0;      // next byte of `piece` to read
  std::size_t emitted = 0;  // bytes of `piece` handed on (or held back) so far
  // Hands on the piece's bytes from `emitted` up to `end` once only; a call with a smaller end
  // gives nothing.
  const auto emit_until = [&](std::size_t end) {
    if (end > emitted) sink.OnBytes(piece.subspan(emitted, end - emitted));
    emitted = std::max(emitted, end);
  };

  while (pos < piece.size() && state_ != State::kLost) {
    const std::size_t available = piece.size() - pos;
    switch (state_) {
      case State::kHeader: {
        // The header's own size field (bytes 5 to 8) says where the first
        // back-pointer begins; the header is copied for new files.
        const std::size_t wanted = header_size_ == 0 ? kFlvHeaderSize : header_size_ + kBackPointerSize;
        const std::size_t take = std::min(available, wanted - header_.size());
        header_.append(reinterpret_cast<const char*>(piece.data() + pos), take);
        pos += take;
        if (header_.size() < wanted) break;
        if (header_size_ == 0) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(header_.data());
          // The size field is bytes 5 to 8, big-endian.
          header_size_ = static_cast<std::size_t>(bytes[5]) << 24 | ReadBe24(bytes + 6);
          if (!header_.starts_with("FLV") || header_size_ < kFlvHeaderSize || header_size_ > kMaxHeaderBytes) {
            state_ = State::kLost;
          }
        } else {
          // The back-pointer is left out of the copy; HeaderBytes appends a zero one.
          header_.resize(header_size_);
          state_ = State::kTagHead;
        }
        break;
      }
      case State::kTagHead: {
        auto& held = held_[held_buffer_];
        if (held_count_ == 0) {
          // A byte of no known type ends tag reading; the bytes from here on go out through the
          // final emit_until.
          if (!KnownTagType(piece[pos])) {
            state_ = State::kLost;
            break;
          }
          head_offset_ = offset_ + pos;
          // Judge straight from the piece when it holds the whole head.
          const std::size_t needed = HeadBytesNeeded(piece.data() + pos, available);
          if (available >= needed) {
            // The bytes before the head go out first, so the sink gets OnTag before any byte of
            // the tag.
            emit_until(pos);
            const FlvTag tag = JudgeHead(piece.data() + pos);
            sink.OnTag(tag);
            BeginTag(tag, piece.data() + pos);
            pos += needed;
            break;
          }
          // The piece ends inside the head: hold its bytes back, in the buffer that
          // no byte handed on by this Feed points into.
          emit_until(pos);
          // Switching buffers leaves untouched the one that an earlier OnBytes of this Feed may
          // point into.
          held_buffer_ ^= 1;
          auto& fresh = held_[held_buffer_];
          std::copy_n(piece.data() + pos, available, fresh.begin());
          held_count_ = available;
          // The held bytes count as handled here, so the final emit_until does not hand them on.
          pos = emitted = piece.size();
          break;
        }
        // A head begun in an earlier piece (so `pos` is 0 and nothing is emitted yet).
        const std::size_t held_before = held_count_;
        // The needed size is asked again as the head grows: at 11 bytes the data size becomes
        // known and may raise the need to 12 or 13.
        while (pos < piece.size() && held_count_ < HeadBytesNeeded(held.data(), held_count_)) {
          held[held_count_++] = piece[pos++];
        }
        // The piece ended inside the head: the bytes taken count as emitted and stay held for the
        // next Feed or Finish.
        if (held_count_ < HeadBytesNeeded(held.data(), held_count_)) {
          emitted = pos;  // still held back
          break;
        }
        const FlvTag tag = JudgeHead(held.data());
        sink.OnTag(tag);
        // Only the bytes from earlier pieces are given from the buffer; the ones just taken from
        // this piece go out later as part of the piece.
        sink.OnBytes(Bytes(held.data(), held_before));
        BeginTag(tag, held.data());
        break;
      }
      case State::kTagRest: {
        // At most what remains of the tag is taken; any further bytes begin the next head.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, tag_left_));
        if (copying_) copy_.append(reinterpret_cast<const char*>(piece.data() + pos), take);
        pos += take;
        tag_left_ -= take;
        if (tag_left_ == 0) EndTag();
        break;
      }
      case State::kLost:
        break;
    }
  }
  // Everything not yet handed on, including every byte after kLost, goes out as one span.
  emit_until(piece.size());
  offset_ += piece.size();
}

void FlvTagReader::Finish(FlvTagSink& sink) {
  // Only a head still incomplete at the end is pending; its bytes go out unjudged, with no OnTag.
  if (state_ == State::kTagHead && held_count_ > 0) {
    sink.OnBytes(Bytes(held_[held_buffer_].data(), held_count_));
    held_count_ = 0;
  }
}

std::string FlvTagReader::HeaderBytes() const {
  // Empty until the whole header has been read.
  if (header_size_ == 0 || header_.size() < header_size_) return {};
  std::string head = header_.substr(0, header_size_);
  head.append(kBackPointerSize, '\0');
  return head;
}

std::string FlvTagReader::FileHead(std::uint32_t timestamp_ms) const {
  std::string head = HeaderBytes();
  for (const std::string* tag : {&metadata_, &audio_config_, &video_config_}) {
    // Kinds not seen yet are empty and skipped.
    if (tag->size() < kTagHeadSize) continue;
    const std::size_t at = head.size();
    head += *tag;
    // Restamped in place in the same layout JudgeHead reads: bytes 4 to 6 the low 24 bits, byte 7
    // the top 8.
    head[at + 4] = static_cast<char>(timestamp_ms >> 16 & 0xFF);
    head[at + 5] = static_cast<char>(timestamp_ms >> 8 & 0xFF);
    head[at + 6] = static_cast<char>(timestamp_ms & 0xFF);
    head[at + 7] = static_cast<char>(timestamp_ms >> 24 & 0xFF);
  }
  return head;
}

}  // namespace liverec
