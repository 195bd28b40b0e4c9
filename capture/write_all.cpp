/*
 * Writes a list of byte spans to a descriptor with writev. Each call takes up to 64 non-empty
 * pieces, and a (piece, offset) cursor moves past whatever the call wrote, so a partial write
 * resumes mid-piece.
 */
#include "capture/write_all.h"

#include <sys/uio.h>

#include <cerrno>

namespace liverec {

bool WriteAll(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  constexpr int kBatch = 64;
  std::size_t index = 0;   // first piece not fully written
  std::size_t offset = 0;  // bytes of it already written
  while (index < pieces.size()) {
    iovec batch[kBatch];
    int count = 0;
    for (std::size_t i = index, skip = offset; i < pieces.size() && count < kBatch; ++i, skip = 0) {
      if (pieces[i].size() > skip) {
        batch[count++] = {const_cast<std::uint8_t*>(pieces[i].data()) + skip, pieces[i].size() - skip};
      }
    }
    // Only empty pieces remain, so nothing is left to write.
    if (count == 0) return true;
    const ssize_t written = ::writev(fd, batch, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Example: pieces of 10 and 5 bytes, 12 bytes written: the first piece is passed over, then
    // offset becomes 2 in the second.
    auto left = static_cast<std::size_t>(written);
    while (index < pieces.size()) {
      const std::size_t available = pieces[index].size() - offset;
      if (left < available) {
        offset += left;
        break;
      }
      left -= available;
      ++index;
      offset = 0;
    }
  }
  return true;
}

}  // namespace liverec
