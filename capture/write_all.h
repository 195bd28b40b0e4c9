#pragma once
// Writing byte spans to a file descriptor whole. Any thread.

#include <cstdint>
#include <span>

namespace liverec {

// Writes every byte of `pieces`, in order, with as few system calls as the pieces
// allow (one for pieces that the file takes whole), looping over partial writes
// and interrupted calls. False when a write fails; errno then says why.
bool WriteAll(int fd, std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace liverec
