#pragma once
// Streaming reader of the tags of an FLV stream.
//
// The stream's bytes are fed in pieces that may split it anywhere: inside the FLV
// header, inside a tag's head, inside its data. The reader hands every byte on to
// a sink, in order and without copying, and tells the sink where each tag begins,
// with its kind, timestamp and whether it is a keyframe or a codec configuration
// (a sequence header). It only copies what a file cut before a keyframe needs: the
// stream's header, its latest metadata and sequence-header tags (FileHead), and,
// when a piece ends inside a tag's head, the few bytes of that head, which it
// holds back until the head is complete so that the sink learns of a tag before
// any of its bytes.
//
// A stream that stops looking like FLV (a tag of an unknown type) is passed on as
// bytes from there on, with no more tags reported (Lost).
//
// One object per stream, used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace liverec {

enum class FlvTagKind { kAudio, kVideo, kScript };

// The head of one tag.
struct FlvTag {
  FlvTagKind kind = FlvTagKind::kScript;
  std::uint64_t offset = 0;       // position of the tag's first byte in the stream
  std::uint32_t data_size = 0;    // the tag takes 11 + data_size + 4 bytes
  std::uint32_t timestamp_ms = 0;  // the 24 bits and the extension byte
  // A video tag with a key picture (not a sequence header or an end of sequence).
  bool keyframe = false;
  // Codec configuration: an AVC or HEVC decoder configuration, an AAC
  // AudioSpecificConfig, or an enhanced tag's SequenceStart.
  bool sequence_header = false;
};

// Receives a stream through FlvTagReader::Feed.
class FlvTagSink {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // The next bytes of the stream. They point into the piece being fed or into the
  // reader, and stay valid until Feed (or Finish) returns.
  virtual void OnBytes(Bytes bytes) = 0;
  // The bytes given after this call begin `tag`.
  virtual void OnTag(const FlvTag& tag) = 0;

 protected:
  ~FlvTagSink() = default;
};

class FlvTagReader {
 public:
  using Bytes = FlvTagSink::Bytes;

  // Largest script tag kept as the stream's metadata, largest sequence header kept
  // for a new file's head; larger ones are passed on but not kept.
  static constexpr std::uint32_t kMaxMetadataBytes = 64 * 1024;
  static constexpr std::uint32_t kMaxSequenceHeaderBytes = 1024 * 1024;

  // Reads the next piece of the stream and hands it to `sink`: every byte of it,
  // in order, except the start of a tag head that the piece leaves incomplete,
  // which follows with the next piece (or Finish).
  void Feed(Bytes piece, FlvTagSink& sink);

  // The end of the stream: hands `sink` the bytes still held back (an incomplete
  // tag head), so that it has been given every byte fed.
  void Finish(FlvTagSink& sink);

  // The stream stopped looking like FLV; bytes are passed on without tags.
  bool Lost() const { return state_ == State::kLost; }
  // The FLV header's flags say the stream has no video.
  bool AudioOnly() const;

  // What a file that begins at a cut holds before the cut's tag: the stream's FLV
  // header and first back-pointer, then its latest metadata, audio sequence header
  // and video sequence header (those seen so far), each with its timestamp set to
  // `timestamp_ms`, so that the file's timestamps do not go back.
  std::string FileHead(std::uint32_t timestamp_ms) const;

  // The stream's FLV header with the back-pointer after it (empty until read).
  std::string HeaderBytes() const;
  // The latest metadata, audio and video sequence-header tags seen (whole tags,
  // with the timestamps the stream gave them; empty when none).
  const std::string& LatestMetadata() const { return metadata_; }
  const std::string& AudioConfig() const { return audio_config_; }
  const std::string& VideoConfig() const { return video_config_; }

 private:
  enum class State {
    kHeader,   // inside the FLV header and the back-pointer after it
    kTagHead,  // inside a tag's 11-byte head and the data bytes that tell its kind
    kTagRest,  // inside the rest of a tag's data and its back-pointer
    kLost,
  };
  // The 11-byte head and the first data bytes that the judgement reads.
  static constexpr std::size_t kMaxHeadBytes = 13;
  static constexpr std::size_t kMaxHeaderBytes = 64;

  FlvTag JudgeHead(const std::uint8_t* head) const;
  void BeginTag(const FlvTag& tag, const std::uint8_t* head);
  void EndTag();

  State state_ = State::kHeader;
  std::uint64_t offset_ = 0;  // stream position of the next byte fed

  // kHeader: the header as far as read; its size once known.
  std::string header_;
  std::size_t header_size_ = 0;

  // kTagHead: the head's bytes when it straddles pieces. Two buffers, so that the
  // bytes handed on from one Feed stay valid while the next partial head of the
  // same Feed is collected.
  std::array<std::array<std::uint8_t, kMaxHeadBytes>, 2> held_{};
  int held_buffer_ = 0;
  std::size_t held_count_ = 0;
  std::uint64_t head_offset_ = 0;  // stream position of the tag head being read

  // kTagRest: bytes left in the current tag, and its copy when it is kept.
  std::uint64_t tag_left_ = 0;
  FlvTag tag_;
  bool copying_ = false;
  std::string copy_;

  // The latest tags of each kind that a new file's head carries.
  std::string metadata_;
  std::string audio_config_;
  std::string video_config_;
};

}  // namespace liverec
