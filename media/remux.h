#pragma once
// Remuxing a finished FLV recording into an MP4 beside it: the same audio and video
// packets, untouched, in an MP4 whose index comes first (so that it plays and seeks
// as soon as it is opened, also over a network).
//
// Live FLV starts at any timestamp and may carry a frame whose time goes back a
// little within its stream; the MP4 starts at 0 and every stream's decoding times
// grow strictly, as MP4 needs. A recording that ended inside a tag (a cut
// connection) gives every whole packet it holds. Streams that MP4 cannot carry
// (script data, FLV-only codecs) are left out.
//
// The MP4 is written under "NAME.mp4.part" and renamed to "NAME.mp4" only when
// complete; an existing NAME.mp4 is never replaced. A failure leaves the FLV as it
// was and no MP4 behind.
//
// Any thread; one call at a time per file. A remux is local file work and is not
// bounded in time; `cancel` stops it within a packet.

#include <atomic>
#include <cstdint>
#include <string>

#include "media/remux_error.h"

namespace liverec {

// What becomes of the FLV once its MP4 is complete.
enum class SourceAfterRemux {
  kKeep,
  // Deleted once the MP4 has been read back and holds, per stream, as many packets
  // as were written and the same duration within a frame; kept when it does not.
  kDeleteWhenChecked,
};

struct RemuxOutcome {
  RemuxError error = RemuxError::kOk;
  std::string detail;         // what failed, for the log and the user ("" for kOk)
  std::string mp4_path;       // the MP4 written (kOk only)
  std::int64_t packets = 0;   // audio and video packets written
  double duration_seconds = 0;
  bool source_deleted = false;
};

// "DIR/NAME.flv" gives "DIR/NAME.mp4"; a name without ".flv" gets ".mp4" appended.
std::string Mp4PathFor(const std::string& flv_path);

// Remuxes the FLV at `flv_path` into Mp4PathFor(flv_path). Logs the outcome
// (component "media": info on success, warning on failure). `cancel` may be null.
RemuxOutcome RemuxToMp4(const std::string& flv_path, SourceAfterRemux after,
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace liverec
