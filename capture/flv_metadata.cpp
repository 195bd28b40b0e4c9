/*
 * Builds and reads the onMetaData script tag of a seekable FLV file. AmfReader is a cursor over
 * AMF0 bytes that reads big-endian values and skips whole values by their type marker.
 * ReadStreamProperties keeps the stream's own name/value pairs and drops the ones the file's facts
 * replace. Content serialises those pairs, followed by the facts. MetadataTagParts pads the result
 * with a null-filled strict array up to a fixed data size. ReservedMetadataSize, MetadataCapacity
 * and MetadataTagParts all measure the same layout, so a size reserved at the start still fits the
 * filled-in tag. ReadMetadataFacts parses a written tag back into numbers.
 */
#include "capture/flv_metadata.h"

#include <array>
#include <bit>
#include <cstring>

namespace liverec {
namespace {

// An FLV tag head is 11 bytes: the type, a 3-byte data size, a 3-byte timestamp with a 1-byte
// extension, and a 3-byte stream id. Each tag is followed by a 4-byte back-pointer.
constexpr std::size_t kTagHeadSize = 11;
constexpr std::size_t kBackPointerSize = 4;
constexpr std::uint8_t kScriptType = 18;

// AMF0 type markers.
constexpr std::uint8_t kNumber = 0x00;
constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kString = 0x02;
constexpr std::uint8_t kObject = 0x03;
// This shares the value kAmfNull that the header gives writers, so the filler's nulls are ordinary
// AMF0 nulls to SkipValue.
constexpr std::uint8_t kNull = kAmfNull;
constexpr std::uint8_t kUndefined = 0x06;
constexpr std::uint8_t kReference = 0x07;
constexpr std::uint8_t kEcmaArray = 0x08;
constexpr std::uint8_t kObjectEnd = 0x09;
constexpr std::uint8_t kStrictArray = 0x0A;
constexpr std::uint8_t kDate = 0x0B;
constexpr std::uint8_t kLongString = 0x0C;
constexpr std::uint8_t kUnsupported = 0x0D;
constexpr std::uint8_t kXmlDocument = 0x0F;
constexpr std::uint8_t kTypedObject = 0x10;

// Nesting that real metadata never reaches; deeper data is refused, not followed.
constexpr int kMaxDepth = 16;

constexpr std::string_view kFillerName = "reserve";
// "reserve" named, the strict-array marker and its count; then one null a byte.
constexpr std::size_t kFillerOverhead = 2 + kFillerName.size() + 1 + 4;
// An empty property name (u16 length 0) followed by 0x09. It closes both objects and ECMA arrays.
constexpr std::string_view kObjectEndMarker("\x00\x00\x09", 3);
// Per keyframe: a number in `times` and one in `filepositions`.
constexpr std::size_t kEntryBytes = 2 * 9;

// Properties of a stream's metadata that the file's own facts replace.
constexpr std::array kReplacedNames = {
    std::string_view("duration"),      std::string_view("filesize"),
    std::string_view("lasttimestamp"), std::string_view("lastkeyframetimestamp"),
    std::string_view("lastkeyframelocation"), std::string_view("keyframes"),
    std::string_view("datasize"),      kFillerName,
};

// None of Byte, Peek, Be, Number or Take checks bounds itself; every caller first asks Have for
// the bytes it is about to read.
class AmfReader {
 public:
  explicit AmfReader(std::string_view data) : data_(data) {}
  // Assumes at_ has not passed the end of the data; otherwise the unsigned subtraction would wrap.
  bool Have(std::size_t count) const { return data_.size() - at_ >= count; }
  std::size_t at() const { return at_; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(data_[at_++]); }
  std::uint8_t Peek() const { return static_cast<std::uint8_t>(data_[at_]); }
  // The bytes read since position `start`.
  std::string_view Slice(std::size_t start) const { return data_.substr(start, at_ - start); }
  // Reads most significant byte first: bytes 0x01 0x02 with bytes=2 give 0x0102 = 258.
  std::uint32_t Be(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | Byte();
    return value;
  }
  // An AMF0 number is an IEEE-754 double stored big-endian, so the eight bytes are reassembled in
  // order and reinterpreted with bit_cast.
  double Number() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
    return std::bit_cast<double>(bits);
  }
  std::string_view Take(std::size_t count) {
    const std::string_view taken = data_.substr(at_, count);
    at_ += count;
    return taken;
  }
  // A property name (u16 length and bytes); nullopt past the end.
  std::optional<std::string_view> Name() {
    if (!Have(2)) return std::nullopt;
    const std::uint32_t length = Be(2);
    if (!Have(length)) return std::nullopt;
    return Take(length);
  }
  // Also false when fewer than three bytes remain, so a property loop on truncated data falls into
  // Name, which returns nullopt and makes the parse fail.
  bool AtObjectEnd() const { return at_ <= data_.size() && data_.substr(at_).starts_with(kObjectEndMarker); }

  // Returns false on an unknown marker, on data cut short, or on nesting deeper than kMaxDepth.
  // Each container passes a larger depth to its members, so recursion is bounded.
  bool SkipValue(int depth) {
    if (depth > kMaxDepth || !Have(1)) return false;
    switch (Byte()) {
      case kNumber:
        return Skip(8);
      case kBoolean:
        return Skip(1);
      case kString:
        return Have(2) && Skip(Be(2));
      case kObject:
        return SkipProperties(depth);
      case kNull:
      case kUndefined:
      case kUnsupported:
        return true;
      // A reference is a u16 index to an earlier object; only its two bytes are skipped.
      case kReference:
        return Skip(2);
      case kEcmaArray:
        // The ECMA array's 4-byte count is not trusted; its entries are read up to the object-end
        // marker, as in an object.
        return Skip(4) && SkipProperties(depth);
      case kStrictArray: {
        if (!Have(4)) return false;
        const std::uint32_t count = Be(4);
        for (std::uint32_t i = 0; i < count; ++i) {
          if (!SkipValue(depth + 1)) return false;
        }
        return true;
      }
      // A date is an 8-byte double followed by a 2-byte time-zone field.
      case kDate:
        return Skip(10);
      case kLongString:
      case kXmlDocument:
        return Have(4) && Skip(Be(4));
      // A typed object is a u16-length class name followed by properties like an object's.
      case kTypedObject:
        return Have(2) && Skip(Be(2)) && SkipProperties(depth);
      default:
        return false;
    }
  }

  // Name/value pairs up to and including the object-end marker.
  bool SkipProperties(int depth) {
    while (!AtObjectEnd()) {
      if (!Name() || !SkipValue(depth + 1)) return false;
    }
    return Skip(kObjectEndMarker.size());
  }

 private:
  bool Skip(std::size_t count) {
    if (!Have(count)) return false;
    at_ += count;
    return true;
  }

  std::string_view data_;
  std::size_t at_ = 0;
};

// Writes the low `bytes` bytes of value, most significant first: 258 with bytes=3 gives 00 01 02.
void PutBe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void PutName(std::string& out, std::string_view name) {
  PutBe(out, name.size(), 2);
  out += name;
}

void PutNumber(std::string& out, double value) {
  out += static_cast<char>(kNumber);
  PutBe(out, std::bit_cast<std::uint64_t>(value), 8);
}

void PutNumberProperty(std::string& out, std::string_view name, double value) {
  PutName(out, name);
  PutNumber(out, value);
}

// A strict array of `count` numbers, each 9 bytes (marker plus double); value_of(i) supplies the
// i-th number.
void PutNumberArray(std::string& out, std::string_view name, std::size_t count, auto value_of) {
  PutName(out, name);
  out += static_cast<char>(kStrictArray);
  PutBe(out, count, 4);
  for (std::size_t i = 0; i < count; ++i) PutNumber(out, value_of(i));
}

// The data up to the filler: the name, the array's start, the properties and
// the facts.
std::string Content(const StreamProperties& properties, const FileFacts* facts) {
  std::string out;
  out += static_cast<char>(kString);
  PutName(out, "onMetaData");
  out += static_cast<char>(kEcmaArray);
  // The count must cover entries written later. It is the kept properties, plus 4 for duration,
  // filesize, lasttimestamp and keyframes when facts are given, plus 1 for the "reserve" filler
  // that MetadataTagParts appends.
  PutBe(out, properties.count + (facts != nullptr ? 4 : 0) + 1, 4);
  out += properties.bytes;
  if (facts == nullptr) return out;
  PutNumberProperty(out, "duration", facts->duration_seconds);
  PutNumberProperty(out, "filesize", static_cast<double>(facts->file_size_bytes));
  PutNumberProperty(out, "lasttimestamp", facts->last_timestamp_ms / 1000.0);
  PutName(out, "keyframes");
  out += static_cast<char>(kObject);
  const auto& keyframes = facts->keyframes;
  PutNumberArray(out, "times", keyframes.size(), [&](std::size_t i) { return keyframes[i].timestamp_ms / 1000.0; });
  PutNumberArray(out, "filepositions", keyframes.size(),
                 [&](std::size_t i) { return static_cast<double>(keyframes[i].position); });
  // Closes only the keyframes object; the marker closing the outer array comes with the tail in
  // MetadataTagParts.
  out += kObjectEndMarker;
  return out;
}

// The size of Content with `count` keyframes.
std::size_t ContentSize(const StreamProperties& properties, std::size_t count) {
  // With empty facts the fixed part is measured once, and each keyframe adds exactly 18 bytes. For
  // example, 100 keyframes add 1800 bytes to that fixed size.
  const FileFacts empty;
  return Content(properties, &empty).size() + count * kEntryBytes;
}

// The data of a script tag: what follows its head, up to its back-pointer.
std::optional<std::string_view> ScriptData(std::string_view tag) {
  // The low 5 bits of the first byte are the tag type. The data size is the 24-bit big-endian
  // value in bytes 1 to 3; substr clamps it when the tag is shorter.
  if (tag.size() < kTagHeadSize || (static_cast<std::uint8_t>(tag[0]) & 0x1F) != kScriptType) return std::nullopt;
  const auto size = static_cast<std::size_t>(static_cast<std::uint8_t>(tag[1])) << 16 |
                    static_cast<std::size_t>(static_cast<std::uint8_t>(tag[2])) << 8 |
                    static_cast<std::uint8_t>(tag[3]);
  return tag.substr(kTagHeadSize, size);
}

// A reader placed at the first property of the metadata's array or object.
std::optional<AmfReader> MetadataProperties(std::string_view tag) {
  // Each name is an AMF0 string: marker 0x02, a u16 length, then the name's bytes. An
  // "@setDataFrame" string before "onMetaData" is stepped over.
  static constexpr std::string_view kName("\x02\x00\x0aonMetaData", 13);
  static constexpr std::string_view kSetDataFrame("\x02\x00\x0d@setDataFrame", 16);
  std::optional<std::string_view> data = ScriptData(tag);
  if (!data) return std::nullopt;
  if (data->starts_with(kSetDataFrame)) data->remove_prefix(kSetDataFrame.size());
  if (!data->starts_with(kName)) return std::nullopt;
  AmfReader reader(data->substr(kName.size()));
  if (!reader.Have(1)) return std::nullopt;
  const std::uint8_t type = reader.Byte();
  if (type == kEcmaArray) {
    if (!reader.Have(4)) return std::nullopt;
    reader.Be(4);
  } else if (type != kObject) {
    return std::nullopt;
  }
  return reader;
}

std::vector<double> ReadNumberArray(AmfReader& reader) {
  std::vector<double> numbers;
  // Needs the marker and a 4-byte count. The loop stops at the first element that is not a number
  // or lacks 9 bytes, returning the numbers read so far.
  if (!reader.Have(5) || reader.Byte() != kStrictArray) return numbers;
  const std::uint32_t count = reader.Be(4);
  for (std::uint32_t i = 0; i < count && reader.Have(9) && reader.Byte() == kNumber; ++i) {
    numbers.push_back(reader.Number());
  }
  return numbers;
}

}  // namespace

bool IsMetadataTag(std::string_view tag) { return MetadataProperties(tag).has_value(); }

std::optional<StreamProperties> ReadStreamProperties(std::string_view tag) {
  std::optional<AmfReader> reader = MetadataProperties(tag);
  if (!reader) return std::nullopt;
  StreamProperties properties;
  // Each pair is copied as raw bytes from its start, so a value of any type is kept unchanged.
  // Replaced names are dropped so Content's own facts are not duplicated.
  while (!reader->AtObjectEnd()) {
    const std::size_t start = reader->at();
    const std::optional<std::string_view> name = reader->Name();
    if (!name || !reader->SkipValue(1)) return std::nullopt;
    bool replaced = false;
    for (const std::string_view known : kReplacedNames) replaced = replaced || *name == known;
    if (replaced) continue;
    properties.bytes += reader->Slice(start);
    ++properties.count;
  }
  return properties;
}

std::uint32_t ReservedMetadataSize(const StreamProperties& properties, std::size_t capacity) {
  // Uses the same terms as MetadataCapacity, so a capacity reserved here reads back as at least
  // that many keyframes.
  return static_cast<std::uint32_t>(ContentSize(properties, capacity) + kFillerOverhead + kObjectEndMarker.size());
}

std::size_t MetadataCapacity(const StreamProperties& properties, std::uint32_t data_size) {
  const std::size_t fixed = ContentSize(properties, 0) + kFillerOverhead + kObjectEndMarker.size();
  // With a fixed part of 500 bytes and data_size 2300, (2300 - 500) / 18 = 100 keyframes fit. A
  // data_size below the fixed part gives 0.
  return data_size < fixed ? 0 : (data_size - fixed) / kEntryBytes;
}

std::optional<MetadataTagPieces> MetadataTagParts(const StreamProperties& properties, const FileFacts* facts,
                                                  std::uint32_t data_size) {
  MetadataTagPieces pieces;
  std::string data = Content(properties, facts);
  // Whatever the content leaves becomes nulls, so the data is exactly data_size. For example,
  // data_size 2300 with content 800 gives 2300 - 800 - 14 - 3 = 1483 nulls.
  if (data.size() + kFillerOverhead + kObjectEndMarker.size() > data_size) return std::nullopt;
  pieces.nulls = data_size - data.size() - kFillerOverhead - kObjectEndMarker.size();
  pieces.head += static_cast<char>(kScriptType);
  PutBe(pieces.head, data_size, 3);
  pieces.head.append(7, '\0');  // timestamp 0, its extension, stream id 0
  pieces.head += data;
  PutName(pieces.head, kFillerName);
  pieces.head += static_cast<char>(kStrictArray);
  PutBe(pieces.head, pieces.nulls, 4);
  // The tail closes the outer ECMA array and then writes the back-pointer, 11 + data_size: the
  // size of the whole tag before it.
  pieces.tail = kObjectEndMarker;
  PutBe(pieces.tail, kTagHeadSize + data_size, 4);
  return pieces;
}

std::string MetadataTag(const StreamProperties& properties, const FileFacts* facts, std::uint32_t data_size) {
  const std::optional<MetadataTagPieces> pieces = MetadataTagParts(properties, facts, data_size);
  if (!pieces) return {};
  std::string tag = pieces->head;
  // Joins the pieces into one string, so the whole filler is held in memory; the result is empty
  // when the tag does not fit.
  tag.append(pieces->nulls, static_cast<char>(kNull));
  tag += pieces->tail;
  return tag;
}

std::optional<ReadFacts> ReadMetadataFacts(std::string_view tag) {
  std::optional<AmfReader> reader = MetadataProperties(tag);
  if (!reader) return std::nullopt;
  ReadFacts facts;
  while (!reader->AtObjectEnd()) {
    const std::optional<std::string_view> name = reader->Name();
    if (!name || !reader->Have(1)) return std::nullopt;
    // A number is read only when its marker and 8 bytes are present. Any other name or type is
    // skipped as a whole value below.
    const bool number = reader->Peek() == kNumber && reader->Have(9);
    if (number && (*name == "duration" || *name == "filesize" || *name == "lasttimestamp")) {
      reader->Byte();
      const double value = reader->Number();
      (*name == "duration" ? facts.duration_seconds
                           : *name == "filesize" ? facts.file_size_bytes : facts.last_timestamp_seconds) = value;
      continue;
    }
    if (*name == "keyframes" && reader->Peek() == kObject) {
      reader->Byte();
      while (!reader->AtObjectEnd()) {
        const std::optional<std::string_view> list = reader->Name();
        if (!list) return std::nullopt;
        if (*list == "times") {
          facts.times = ReadNumberArray(*reader);
        } else if (*list == "filepositions") {
          facts.positions = ReadNumberArray(*reader);
        } else if (!reader->SkipValue(2)) {
          return std::nullopt;
        }
      }
      // Consumes the marker that closes keyframes; the loop above ended only because AtObjectEnd
      // found it.
      reader->Take(kObjectEndMarker.size());
      continue;
    }
    if (!reader->SkipValue(1)) return std::nullopt;
  }
  return facts;
}

}  // namespace liverec
