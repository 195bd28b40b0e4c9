#pragma once
// The continuous time of an FLV stream whose timestamps jump.
//
// A live stream's timestamps may start again (a restarted encoder), go back, or
// leap forward by minutes when a server changes its source. A seekable file
// needs them to grow steadily: each audio or video frame whose timestamp moves
// more than a second back or more than a few seconds forward from the previous
// frame's continues one frame interval after the latest time so far, and every
// later tag is moved by the same amount. Other tags (script data, codec
// configurations) are moved likewise; one whose time lies far from the frames'
// takes the latest frame's time.
//
// One object per stream, used by one thread at a time.

#include <cstdint>
#include <optional>

#include "capture/flv_tag_reader.h"

namespace liverec {

class FlvTimeline {
 public:
  // A frame whose timestamp broke the stream's continuity.
  struct Jump {
    std::int64_t from_ms = 0;  // the previous frame's timestamp, as sent
    std::int64_t to_ms = 0;    // this frame's, as sent
    std::int64_t at_ms = 0;    // the continuous time it now has
  };

  static constexpr std::int64_t kMaxBackMs = 1000;
  static constexpr std::int64_t kMaxForwardMs = 5000;

  // The continuous time of `tag`; `jump` is set when this frame broke the
  // continuity (and is left alone otherwise).
  std::int64_t Place(const FlvTag& tag, std::optional<Jump>* jump);

  // Whether an audio or video frame has been placed.
  bool started() const { return started_; }

 private:
  bool started_ = false;
  std::int64_t offset_ms_ = 0;       // continuous time minus sent time
  std::int64_t last_sent_ms_ = 0;    // the previous frame's timestamp, as sent
  std::int64_t latest_ms_ = 0;       // the latest continuous time of a frame
  std::int64_t last_of_kind_ms_[2] = {-1, -1};  // audio, video: previous sent time
  std::int64_t interval_ms_[2] = {23, 40};      // their last frame interval
};

// An audio or video frame (not a codec configuration): what the timeline and
// the index count.
bool IsMediaFrame(const FlvTag& tag);

}  // namespace liverec
