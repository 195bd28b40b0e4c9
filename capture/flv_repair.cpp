/*
 * Repairs an FLV file by passing its bytes through an FlvSplitWriter in seekable form into a
 * temporary file beside the target. The result is then read back and checked before it is renamed
 * onto the target name. RepairFlvFile checks the input's type and header before it creates
 * anything. It then reads 1 MiB pieces into the writer, finishes it, syncs for in-place targets,
 * runs CheckRepaired and renames. Every failure after the temporary file exists goes through
 * `fail`, which unlinks that file.
 */
#include "capture/flv_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/failure_detail.h"
#include "capture/flv_metadata.h"
#include "capture/unique_fd.h"

namespace liverec {
namespace {

constexpr std::string_view kFlvExtension = ".flv";
// The writer gets the file in pieces of this size, the last one shorter.
constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::size_t kTagHeadSize = 11;
constexpr std::size_t kMinHeaderSize = 9;
constexpr std::size_t kMaxHeaderSize = 64;

RepairResult Failed(RepairError error, std::string detail) {
  RepairResult result;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

// Reads up to `size` bytes at `offset`; the count read, or -1 (errno).
ssize_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  // pread may return fewer bytes than asked, so it loops; EINTR is retried. End of file (0) stops
  // with a short count: asking 9 bytes of a 5-byte file gives 5, which callers reject by comparing
  // with the size asked.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Whether `fd` begins with an FLV header: "FLV", version 1, a sane header size.
bool BeginsWithFlvHeader(int fd) {
  std::array<std::uint8_t, kMinHeaderSize> header{};
  if (ReadAt(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return false;
  // The header's size field is big-endian in bytes 5..8: 00 00 00 09 gives 9, which passes the
  // 9..64 bound.
  const std::uint32_t size = static_cast<std::uint32_t>(header[5]) << 24 | header[6] << 16 | header[7] << 8 | header[8];
  return std::memcmp(header.data(), "FLV", 3) == 0 && header[3] == 1 && size >= kMinHeaderSize &&
         size <= kMaxHeaderSize;
}

// The repaired file read back: its tags follow each other up to its very end,
// each an audio, video or script tag, the first its filled-in metadata. The
// reason when it is not so.
std::optional<std::string> CheckRepaired(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "cannot read it back: " + ErrnoText(errno);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::array<std::uint8_t, kMinHeaderSize> header{};
  if (ReadAt(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return "no header";
  // Tags start after the header and the 4-byte back-pointer that follows it: a 9-byte header puts
  // the first tag at 13.
  std::uint64_t at = (static_cast<std::uint64_t>(header[5]) << 24 | header[6] << 16 | header[7] << 8 | header[8]) + 4;
  bool first = true;
  while (at < size) {
    std::array<std::uint8_t, kTagHeadSize> head{};
    if (ReadAt(fd, head.data(), head.size(), at) != static_cast<ssize_t>(head.size())) {
      return "a tag head is cut at byte " + std::to_string(at);
    }
    // The low five bits are the tag type: 8 audio, 9 video, 18 script, as the FLV format defines.
    const std::uint8_t type = head[0] & 0x1F;
    if (type != 8 && type != 9 && type != 18) return "an unknown tag at byte " + std::to_string(at);
    // The 24-bit big-endian data size bounds the buffer below to under 16 MiB plus the head.
    const std::uint64_t data_size = static_cast<std::uint64_t>(head[1]) << 16 | head[2] << 8 | head[3];
    // Only the first tag is parsed, and it must be metadata that carries a duration.
    if (first) {
      std::string tag(kTagHeadSize + data_size, '\0');
      if (ReadAt(fd, tag.data(), tag.size(), at) != static_cast<ssize_t>(tag.size())) return "the metadata is cut";
      const std::optional<ReadFacts> facts = ReadMetadataFacts(tag);
      if (!facts || !facts->duration_seconds) return "its metadata has no duration";
      first = false;
    }
    // Each step covers head, data and back-pointer: a 100-byte tag at 13 moves `at` to 128.
    at += kTagHeadSize + data_size + 4;
  }
  // A last tag that runs past the end leaves `at` beyond the size.
  if (at != size) return "the last tag is cut";
  return std::nullopt;
}

}  // namespace

const char* RepairErrorText(RepairError error) {
  switch (error) {
    case RepairError::kOk:
      return "repaired";
    case RepairError::kOpenFailed:
      return "the file cannot be read";
    case RepairError::kNotFlv:
      return "not an FLV file (it does not begin with an FLV header); nothing written";
    case RepairError::kCreateFailed:
      return "no new file can be made beside it";
    case RepairError::kWriteFailed:
      return "writing the repaired file failed";
    case RepairError::kCheckFailed:
      return "the repaired file is not whole";
    case RepairError::kReplaceFailed:
      return "the repaired file could not take its name";
  }
  // Reached only for a value outside the enum.
  return "";
}

// The match is case-sensitive: "a/b.flv" gives "a/b.fixed.flv", while "a/B.FLV" gives
// "a/B.FLV.fixed.flv".
std::string FixedPath(const std::string& path) {
  std::string stem = path;
  if (stem.ends_with(kFlvExtension)) stem.resize(stem.size() - kFlvExtension.size());
  return stem + ".fixed" + std::string(kFlvExtension);
}

RepairResult RepairFlvFile(const std::string& path, RepairTarget target) {
  UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return Failed(RepairError::kOpenFailed, ErrnoText(errno));
  struct stat status {};
  if (::fstat(input.get(), &status) != 0) return Failed(RepairError::kOpenFailed, ErrnoText(errno));
  // Directories, pipes and devices are refused as unreadable.
  if (!S_ISREG(status.st_mode)) return Failed(RepairError::kOpenFailed, "not a regular file");
  // Checked before the temporary file exists, so a non-FLV input leaves nothing behind.
  if (!BeginsWithFlvHeader(input.get())) return Failed(RepairError::kNotFlv, "");

  const std::string final_path = target == RepairTarget::kInPlace ? path : FixedPath(path);
  // mkostemp replaces the six X's. The file sits in the target's directory, so the final rename
  // stays within one file system.
  std::string temporary = final_path + ".XXXXXX";
  UniqueFd output(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!output.valid()) return Failed(RepairError::kCreateFailed, final_path + ": " + ErrnoText(errno));
  ::fchmod(output.get(), status.st_mode & 0777);
  // Captures `temporary` by reference; `output` closes when the returned result leaves scope.
  const auto fail = [&temporary](RepairError error, std::string detail) {
    ::unlink(temporary.c_str());
    return Failed(error, std::move(detail));
  };

  FlvSplitWriter writer({}, final_path, FlvFileForm::kSeekable, CutTail::kDrop);
  std::vector<std::uint8_t> buffer(kReadBytes);
  std::uint64_t offset = 0;
  for (;;) {
    // `offset` counts the bytes read so far and ends as the result's input_bytes.
    const ssize_t got = ReadAt(input.get(), buffer.data(), buffer.size(), offset);
    // A read error on the input counts as unreadable, with errno's text.
    if (got < 0) return fail(RepairError::kOpenFailed, ErrnoText(errno));
    if (got == 0) break;
    offset += static_cast<std::uint64_t>(got);
    const FlvSplitWriter::Bytes piece(buffer.data(), static_cast<std::size_t>(got));
    if (writer.Write({&piece, 1}, output) != CaptureError::kOk) {
      return fail(RepairError::kWriteFailed, ErrnoText(errno));
    }
  }
  // Finish writes the facts and the keyframe index into the reserved metadata.
  if (writer.Finish(output) != CaptureError::kOk) return fail(RepairError::kWriteFailed, ErrnoText(errno));
  // Replacing the file itself needs the new one on disk before the rename; a new
  // file beside it leaves the old one whatever happens, so it is not waited for.
  if (target == RepairTarget::kInPlace && ::fsync(output.get()) != 0) {
    return fail(RepairError::kWriteFailed, ErrnoText(errno));
  }
  // CheckRepaired reads with pread at explicit offsets, so the descriptor's position after writing
  // does not matter.
  if (const std::optional<std::string> problem = CheckRepaired(output.get())) {
    return fail(RepairError::kCheckFailed, *problem);
  }
  // Closed before the rename.
  output.reset();
  // rename replaces an existing file of that name, so in place the old file is swapped in one
  // step, and beside it an earlier NAME.fixed.flv is overwritten.
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
    return fail(RepairError::kReplaceFailed, final_path + ": " + ErrnoText(errno));
  }
  RepairResult result;
  result.output_path = final_path;
  result.input_bytes = offset;
  result.report = writer.report();
  return result;
}

}  // namespace liverec
