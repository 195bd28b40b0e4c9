/*
 * Gives each RemuxError the short English phrase that the remux's failure warning puts after
 * "failed:".
 */
#include "media/remux_error.h"

namespace liverec {

std::string_view RemuxErrorText(RemuxError error) {
  switch (error) {
    case RemuxError::kOk:
      return "no error";
    case RemuxError::kNoLibrary:
      return "FFmpeg's libraries could not be loaded";
    case RemuxError::kOutputExists:
      return "the MP4 exists already";
    case RemuxError::kOpenInput:
      return "the FLV cannot be read";
    case RemuxError::kNoMedia:
      return "the FLV holds no audio or video for an MP4";
    case RemuxError::kReadFailed:
      return "reading the FLV failed";
    case RemuxError::kCreateOutput:
      return "the MP4 cannot be created";
    case RemuxError::kWriteFailed:
      return "writing the MP4 failed";
    case RemuxError::kCheckFailed:
      return "the MP4 read back differs";
    case RemuxError::kCancelled:
      return "cancelled";
  }
  // Reached only by a value cast from an integer that names no enumerator, since every enumerator
  // returns above.
  return "unknown";
}

}  // namespace liverec
