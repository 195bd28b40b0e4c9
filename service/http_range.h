#pragma once
// The Range header of a file download (RFC 9110, bytes only), judged against the
// file's size at the moment of the request: a growing recording is served as far
// as it is written then. A header that is absent, malformed, of another unit or
// asks for several ranges is ignored (the whole file, as the RFC allows); one
// whose range starts past the end is unsatisfiable (416). Pure; any thread.

#include <cstdint>
#include <string_view>

namespace liverec {

struct ByteRangeAnswer {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;   // kPartial: the first byte served
  std::uint64_t length = 0;  // kPartial: how many bytes
};

ByteRangeAnswer JudgeRange(std::string_view header, std::uint64_t size);

}  // namespace liverec
