#pragma once
// Why a remux to MP4 failed, and its one text function.

#include <string_view>

namespace liverec {

enum class RemuxError {
  kOk,
  kNoLibrary,     // FFmpeg's libraries cannot be loaded (not installed, say)
  kOutputExists,  // NAME.mp4 is there already; it is not replaced
  kOpenInput,     // the FLV could not be opened or read as FLV
  kNoMedia,       // the FLV holds no audio or video that an MP4 can carry
  kReadFailed,    // reading the FLV failed before its end
  kCreateOutput,  // the MP4 could not be created
  kWriteFailed,   // writing the MP4 failed (a full disk, say)
  kCheckFailed,   // the MP4 read back does not hold what was written
  kCancelled,     // the remux was stopped (the program is ending)
};

// "no error", "the MP4 exists already", ...
std::string_view RemuxErrorText(RemuxError error);

}  // namespace liverec
