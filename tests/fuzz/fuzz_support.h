#pragma once
// What the fuzz targets share: reading an input, ending the run when a routine
// breaks its contract, and a few questions about bytes.
//
// An input is a few leading option bytes (how many is the target's own format),
// then texts separated by zero bytes. The program's texts end at their first zero
// byte, so a zero never belongs to a text, and a seed made of a real text (a head,
// a cookie text, a JSON answer) stays readable as a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace liverec::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next option byte; 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // The next text: the bytes up to the next zero byte (which is skipped) or to the
  // end; empty once the input is used up.
  std::string_view Text() {
    const std::size_t zero = rest_.find('\0');
    const std::string_view text = rest_.substr(0, zero);
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return text;
  }

  // Whatever is left, zero bytes included.
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Ends the run as a crash when `holds` is false: libFuzzer keeps the input and
// prints the stack, which names the broken check's line.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

inline bool IsAscii(std::string_view text) {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

// True when `text` holds a C0 control character or DEL.
inline bool HasControlByte(std::string_view text) {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace liverec::fuzz
