/*
 * Maps each tag's sent timestamp onto a continuous timeline. A frame that steps too far back or
 * forward from the previous frame starts a new offset, chosen so it lands one interval of its kind
 * after the latest placed time, and the jump is reported. Intervals are learned separately for
 * audio and video. Script tags and sequence headers get the same offset but never start the
 * timeline, and once it has started they are placed at the latest time when far from it.
 */
#include "capture/flv_timeline.h"

#include <algorithm>

namespace liverec {
namespace {

// A frame interval longer than this is a pause, not a frame rate.
constexpr std::int64_t kMaxIntervalMs = 1000;

}  // namespace

bool IsMediaFrame(const FlvTag& tag) { return tag.kind != FlvTagKind::kScript && !tag.sequence_header; }

std::int64_t FlvTimeline::Place(const FlvTag& tag, std::optional<Jump>* jump) {
  const std::int64_t sent = tag.timestamp_ms;
  if (!IsMediaFrame(tag)) {
    const std::int64_t placed = sent + offset_ms_;
    // Before the first frame, a placed time below zero becomes zero.
    if (!started_) return std::max<std::int64_t>(placed, 0);
    const bool near = placed >= latest_ms_ - kMaxBackMs && placed <= latest_ms_ + kMaxForwardMs;
    return near ? placed : latest_ms_;
  }
  const int kind = tag.kind == FlvTagKind::kVideo ? 1 : 0;
  if (!started_) {
    started_ = true;
    latest_ms_ = sent;
  } else {
    const std::int64_t step = sent - last_sent_ms_;
    if (step < -kMaxBackMs || step > kMaxForwardMs) {
      // Example: latest 60000, video interval 40, a frame sent at 1000: offset 59040, so it is
      // placed at 60040.
      offset_ms_ = latest_ms_ + interval_ms_[kind] - sent;
      *jump = Jump{last_sent_ms_, sent, sent + offset_ms_};
      // The kinds' intervals start again from this frame.
      last_of_kind_ms_[0] = last_of_kind_ms_[1] = -1;
    }
  }
  if (last_of_kind_ms_[kind] >= 0) {
    const std::int64_t interval = sent - last_of_kind_ms_[kind];
    // Only positive intervals up to one second update the learned interval.
    if (interval > 0 && interval <= kMaxIntervalMs) interval_ms_[kind] = interval;
  }
  last_of_kind_ms_[kind] = sent;
  last_sent_ms_ = sent;
  const std::int64_t placed = sent + offset_ms_;
  latest_ms_ = std::max(latest_ms_, placed);
  return placed;
}

}  // namespace liverec
