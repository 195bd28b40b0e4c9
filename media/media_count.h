#pragma once
// Reading a media file back without decoding it: the packets of each stream and
// the container's duration. How a remux checks the MP4 it wrote. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "media/av_library.h"

namespace liverec {

struct MediaCount {
  std::vector<std::int64_t> packets;  // per stream, by stream index
  double duration_seconds = 0;        // the container's duration; 0 when it has none
};

// Reads every packet of the file at `path`. False with the reason in `error` when
// it cannot be opened or a read fails before its end; `interrupt` (may be empty)
// is asked during reads whether to give up.
bool CountMedia(const std::string& path, const AVIOInterruptCB& interrupt, MediaCount* count, std::string* error);

}  // namespace liverec
