// Remuxes one FLV to MP4 with the media library, as the end of a recording does;
// used by tools/bench/remux_vs_ffmpeg.sh.
//
//   remux_tool [--delete] FILE.flv
//
// --delete reads the MP4 back, compares it with what was written and deletes the
// FLV, as --remux-delete does. Prints the outcome; exit code 0 on success.

#include <cstdio>
#include <cstring>
#include <string>

#include "media/remux.h"
#include "platform/log.h"

int main(int argc, char* argv[]) {
  using namespace liverec;
  const bool remove = argc == 3 && std::strcmp(argv[1], "--delete") == 0;
  if (argc != 2 && !remove) {
    std::fprintf(stderr, "usage: remux_tool [--delete] FILE.flv\n");
    return 1;
  }
  SetLogLevel(LogLevel::kWarning);
  const RemuxOutcome outcome =
      RemuxToMp4(argv[argc - 1], remove ? SourceAfterRemux::kDeleteWhenChecked : SourceAfterRemux::kKeep);
  if (outcome.error != RemuxError::kOk) return 2;
  std::printf("%s: %lld packets, %.3f s\n", outcome.mp4_path.c_str(), static_cast<long long>(outcome.packets),
              outcome.duration_seconds);
  return 0;
}
