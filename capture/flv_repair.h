#pragma once
// Repairs an FLV file recorded before (by this program or another): writes it
// again in the seekable form of a recording (capture/flv_split_writer.h), so
// that it starts at 0, its timestamps are continuous, it has its duration and
// keyframe index, and a last tag that the recording cut short is left out.
//
// The new file is written under a temporary name beside the old one, read back
// and checked (every tag whole, up to the file's end, the index filled) before it
// takes its name: NAME.fixed.flv beside NAME.flv, or, in place, NAME.flv itself,
// replaced in one rename once the new file has been flushed to disk. A failure leaves the old
// file as it was and no new one. A file that does not begin with an FLV header is
// refused before anything is written.
//
// Runs on the calling thread; the file's size bounds its time (local disk work).

#include <cstdint>
#include <string>

#include "capture/flv_split_writer.h"

namespace liverec {

enum class RepairError {
  kOk,
  kOpenFailed,     // the file cannot be opened or read
  kNotFlv,         // it does not begin with an FLV header
  kCreateFailed,   // no new file can be made beside it
  kWriteFailed,    // writing the new file failed (a full disk)
  kCheckFailed,    // the new file, read back, is not whole
  kReplaceFailed,  // the new file could not take its name
};

// The text of `error` ("not an FLV file", ...).
const char* RepairErrorText(RepairError error);

// Where the repaired file goes.
enum class RepairTarget { kBeside, kInPlace };

struct RepairResult {
  RepairError error = RepairError::kOk;
  std::string detail;              // a failure's cause (the system's text, the path)
  std::string output_path;         // the repaired file
  std::uint64_t input_bytes = 0;
  FlvWriteReport report;           // what changed
};

// "DIR/NAME.fixed.flv" for "DIR/NAME.flv" (".fixed.flv" appended to a name
// without ".flv").
std::string FixedPath(const std::string& path);

// Repairs the file at `path` (see above).
RepairResult RepairFlvFile(const std::string& path, RepairTarget target);

}  // namespace liverec
