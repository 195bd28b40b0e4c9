#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace liverec {
namespace {

constexpr char kCodePage936[] = "CP936";
constexpr char kUtf16[] = "UTF-16LE";
constexpr char kUtf8[] = "UTF-8";

// What a failed conversion step skips in the input: iconv reports both invalid
// input and characters the target cannot hold as EILSEQ, so the unit to skip is
// read from the source encoding itself.
enum class SourceUnits { SingleByte, Gbk, Utf8, Utf16 };

// Bytes of the input character that starts at `in` (1 when it is not valid).
std::size_t UnitSize(SourceUnits units, const unsigned char* in, std::size_t size) {
  switch (units) {
    case SourceUnits::SingleByte:
      return 1;
    case SourceUnits::Gbk:
      return GbkCharSize({reinterpret_cast<const char*>(in), size}, 0);
    case SourceUnits::Utf8: {
      std::size_t length = in[0] >= 0xF0 ? 4 : in[0] >= 0xE0 ? 3 : in[0] >= 0xC0 ? 2 : 1;
      if (length > size) return 1;
      for (std::size_t i = 1; i < length; ++i) {
        if ((in[i] & 0xC0) != 0x80) return 1;
      }
      return length;
    }
    case SourceUnits::Utf16: {
      if (size < 2) return size;
      const unsigned first = in[0] | (in[1] << 8);
      if (first >= 0xD800 && first < 0xDC00 && size >= 4) {
        const unsigned second = in[2] | (in[3] << 8);
        if (second >= 0xDC00 && second < 0xE000) return 4;
      }
      return 2;
    }
  }
  return 1;
}

struct IconvCloser {
  void operator()(void* descriptor) const { iconv_close(static_cast<iconv_t>(descriptor)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t descriptor = iconv_open(to, from);
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return IconvHandle(descriptor);
}

// A conversion descriptor for `from` -> `to`, in its initial state, kept by the
// calling thread for its life. Opening a descriptor loads the gconv modules of
// both encodings and closing the last one unloads them again: a dlopen and a
// dlclose with their page-table work on every conversion, which dominated the
// cost of a room check (thousands of small conversions a minute). A thread keeps
// at most kKeptDescriptors; a pair beyond them (a rare charset named by a web
// page) is opened for its conversion alone, into `once`.
iconv_t KeptIconv(const char* to, const char* from, IconvHandle& once) {
  struct Kept {
    std::string to;
    std::string from;
    IconvHandle handle;
  };
  constexpr std::size_t kKeptDescriptors = 8;
  thread_local std::vector<Kept> kept;
  for (Kept& entry : kept) {
    if (entry.to == to && entry.from == from) {
      iconv_t cd = static_cast<iconv_t>(entry.handle.get());
      // Back to the initial shift state, whatever an earlier conversion left.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      return cd;
    }
  }
  IconvHandle handle = OpenIconv(to, from);
  if (!handle) return reinterpret_cast<iconv_t>(-1);
  iconv_t cd = static_cast<iconv_t>(handle.get());
  if (kept.size() < kKeptDescriptors) {
    kept.push_back({to, from, std::move(handle)});
  } else {
    once = std::move(handle);
  }
  return cd;
}

// UTF-16 strings are read and written by iconv in place, as "UTF-16LE" bytes.
static_assert(std::endian::native == std::endian::little, "char16_t data is UTF-16LE here");

// Writes at `used` the bytes that bring the output of `cd` back to its initial
// shift state (none when it is there already), and returns the bytes used then.
std::size_t WriteInitialShift(iconv_t cd, std::string& output, std::size_t used) {
  for (;;) {
    char* out = output.data() + used;
    std::size_t outLeft = output.size() - used;
    const std::size_t rc = iconv(cd, nullptr, nullptr, &out, &outLeft);
    used = output.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1) || errno != E2BIG) return used;
    output.resize(output.size() * 2 + 16);
  }
}

// Converts all of `input` into an `Output` string (std::string, or std::u16string
// for a UTF-16 target, filled in place). Every input character that cannot be
// converted is skipped and `replacement` (already in the target encoding) written
// instead. std::nullopt when iconv knows neither encoding name. The output starts
// at twice the input's size for UTF-16 and at its size otherwise, which most
// conversions never outgrow: a large text is not copied while it is converted.
template <typename Output>
std::optional<Output> Transcode(const char* from, const char* to, SourceUnits units, std::string_view input,
                                std::string_view replacement) {
  IconvHandle once;
  iconv_t cd = KeptIconv(to, from, once);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  constexpr std::size_t kUnit = sizeof(typename Output::value_type);
  Output output(input.size() + 16, typename Output::value_type{});
  const auto bytes = [&output] { return reinterpret_cast<char*>(output.data()); };
  std::size_t used = 0;  // bytes
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  bool flushing = false;
  for (;;) {
    char* out = bytes() + used;
    std::size_t outLeft = output.size() * kUnit - used;
    // With a null input iconv writes the shift sequence that ends a stateful output.
    const std::size_t rc =
        flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
    used = output.size() * kUnit - outLeft;
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ: a character that is invalid or that the target cannot hold.
    // EINVAL: an incomplete character at the end of the input.
    const std::size_t skip =
        errno == EILSEQ ? UnitSize(units, reinterpret_cast<const unsigned char*>(in), inLeft) : inLeft;
    in += skip;
    inLeft -= skip;
    // A stateful target (ISO-2022-JP, the EBCDIC code pages with double-byte
    // runs) may be in a shift state in which the replacement's bytes would read
    // as something else: the shift back to the initial state goes first, as the
    // replacement was made in that state. UTF-16 output has no shift states.
    if constexpr (kUnit == 1) used = WriteInitialShift(cd, output, used);
    if (output.size() * kUnit - used < replacement.size()) output.resize(output.size() * 2 + replacement.size());
    std::memcpy(bytes() + used, replacement.data(), replacement.size());
    used += replacement.size();
  }
  output.resize(used / kUnit);
  return output;
}

constexpr std::string_view kUtf16Replacement{"\xFD\xFF", 2};   // U+FFFD, little-endian
constexpr std::string_view kUtf8Replacement{"\xEF\xBF\xBD", 3};  // U+FFFD

// The bytes of a UTF-16 string, as iconv's "UTF-16LE" reads them.
std::string_view Utf16Bytes(std::u16string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// The iconv name for a charset label as the web and ADO write it. Labels that
// mean "GBK" on the web map to code page 936; the rest go to iconv unchanged,
// except labels that would select iconv's locale charset ("") or its "//"
// options, which are refused.
std::optional<std::string> IconvCharsetName(std::string_view charset) {
  const std::string label = AsciiLower(TrimSpaces(charset));
  if (label.empty() || label.find('/') != std::string::npos) return std::nullopt;
  if (label == "gbk" || label == "gb2312" || label == "x-gbk" || label == "cp936" ||
      label == "windows-936" || label == "chinese" || label == "csgb2312") {
    return kCodePage936;
  }
  if (label == "utf8" || label == "unicode-1-1-utf-8") return kUtf8;
  if (label == "unicode" || label == "utf-16" || label == "ucs-2") return kUtf16;
  return label;
}

SourceUnits UnitsOf(const std::string& iconvName) {
  if (iconvName == kCodePage936) return SourceUnits::Gbk;
  if (iconvName == kUtf8) return SourceUnits::Utf8;
  if (iconvName == kUtf16) return SourceUnits::Utf16;
  return SourceUnits::SingleByte;
}

// "?" in the target charset: what stands for a character it cannot hold.
std::string ReplacementIn(const char* iconvName) {
  std::string question =
      Transcode<std::string>(kUtf16, iconvName, SourceUnits::Utf16, Utf16Bytes(u"?"), "").value_or("");
  return question.empty() ? "?" : question;
}

std::string_view AsView(const ByteData& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view text) {
  return Transcode<std::u16string>(kCodePage936, kUtf16, SourceUnits::Gbk, text, kUtf16Replacement)
      .value_or(u"");
}

std::string Utf16ToAnsi(std::u16string_view text) {
  return Transcode<std::string>(kUtf16, kCodePage936, SourceUnits::Utf16, Utf16Bytes(text), "?").value_or("");
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return Transcode<std::u16string>(kUtf8, kUtf16, SourceUnits::Utf8, text, kUtf16Replacement).value_or(u"");
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return Transcode<std::string>(kUtf16, kUtf8, SourceUnits::Utf16, Utf16Bytes(text), kUtf8Replacement)
      .value_or("");
}

std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToUtf16(text)); }

// Straight from UTF-8, without a UTF-16 copy of a large text in between. Each
// invalid or unconvertible UTF-8 sequence gives one "?", as it would by way of
// U+FFFD, which code page 936 cannot hold either.
std::string Utf8ToAnsi(std::string_view utf8) {
  return Transcode<std::string>(kUtf8, kCodePage936, SourceUnits::Utf8, utf8, "?").value_or("");
}

std::optional<std::u16string> DecodeCharset(const ByteData& bytes, std::string_view charset) {
  const std::optional<std::string> name = IconvCharsetName(charset);
  if (!name) return std::nullopt;
  return Transcode<std::u16string>(name->c_str(), kUtf16, UnitsOf(*name), AsView(bytes), kUtf16Replacement);
}

std::optional<ByteData> EncodeCharset(std::u16string_view text, std::string_view charset) {
  const std::optional<std::string> name = IconvCharsetName(charset);
  if (!name) return std::nullopt;
  std::optional<std::string> encoded = Transcode<std::string>(kUtf16, name->c_str(), SourceUnits::Utf16,
                                                              Utf16Bytes(text), ReplacementIn(name->c_str()));
  if (!encoded) return std::nullopt;
  return ByteData(encoded->begin(), encoded->end());
}

}  // namespace liverec
