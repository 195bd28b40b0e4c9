#include "shell/flv_media_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/unique_fd.h"

namespace liverec {
namespace {

constexpr std::size_t kTagHeadBytes = 11;
constexpr std::size_t kPreviousSizeBytes = 4;
// The last complete tag lies in the file's last bytes: audio tags come every few
// dozen milliseconds, and a video frame is far smaller than this.
constexpr std::size_t kTailBytes = 512 * 1024;
// The first audio or video tag follows the metadata within a few tags.
constexpr int kHeadTagsLooked = 16;

std::uint32_t BigEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

bool IsMediaTag(std::uint8_t type) { return type == 8 || type == 9; }

// A tag head at `head`: a known type, stream id 0.
bool IsTagHead(const std::uint8_t* head) {
  return (IsMediaTag(head[0]) || head[0] == 18) && head[8] == 0 && head[9] == 0 && head[10] == 0;
}

std::uint32_t TimestampOf(const std::uint8_t* head) {
  return BigEndian(head + 4, 3) | static_cast<std::uint32_t>(head[7]) << 24;
}

std::uint32_t DataSizeOf(const std::uint8_t* head) { return BigEndian(head + 1, 3); }

bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The first audio or video tag's timestamp, walking the tags from the header.
std::optional<std::uint32_t> FirstTimestamp(int fd, std::uint64_t fileSize) {
  std::uint8_t header[9];
  if (!ReadAt(fd, 0, header, sizeof header) || header[0] != 'F' || header[1] != 'L' || header[2] != 'V') {
    return std::nullopt;
  }
  std::uint64_t offset = BigEndian(header + 5, 4) + kPreviousSizeBytes;
  for (int i = 0; i < kHeadTagsLooked && offset + kTagHeadBytes <= fileSize; ++i) {
    std::uint8_t head[kTagHeadBytes];
    if (!ReadAt(fd, offset, head, sizeof head) || !IsTagHead(head)) return std::nullopt;
    if (IsMediaTag(head[0])) return TimestampOf(head);
    offset += kTagHeadBytes + DataSizeOf(head) + kPreviousSizeBytes;
  }
  return std::nullopt;
}

// The last complete audio or video tag's timestamp: searched backwards in the
// file's tail for a head whose tag ends with the size that closes it.
std::optional<std::uint32_t> LastTimestamp(int fd, std::uint64_t fileSize) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailBytes));
  std::vector<std::uint8_t> tail(size);
  if (size < kTagHeadBytes + kPreviousSizeBytes || !ReadAt(fd, fileSize - size, tail.data(), size)) {
    return std::nullopt;
  }
  for (std::size_t at = size - kTagHeadBytes - kPreviousSizeBytes + 1; at-- > 0;) {
    const std::uint8_t* head = tail.data() + at;
    if (!IsMediaTag(head[0]) || !IsTagHead(head)) continue;
    const std::size_t tagBytes = kTagHeadBytes + DataSizeOf(head);
    if (at + tagBytes + kPreviousSizeBytes > size) continue;
    if (BigEndian(head + tagBytes, 4) == tagBytes) return TimestampOf(head);
  }
  return std::nullopt;
}

}  // namespace

double FlvMediaSeconds(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return 0;
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);
  const std::optional<std::uint32_t> first = FirstTimestamp(fd.get(), fileSize);
  const std::optional<std::uint32_t> last = first ? LastTimestamp(fd.get(), fileSize) : std::nullopt;
  if (!last || *last < *first) return 0;
  return static_cast<double>(*last - *first) / 1000.0;
}

}  // namespace liverec
