// "Adodb.Stream": a byte stream that decodes its content in a named charset.
//
// Members: Type (1 binary, 2 text), Mode, Open(), Write(bytes), Position (bytes),
// Charset, ReadText(), Close(). The rules are those of the component this stands
// in for: Write needs an open binary stream and writes at Position; ReadText
// needs an open text stream and decodes everything from Position to the end,
// leaving Position there; Type and Charset change only at Position 0 while
// open; Mode changes only while closed. A charset name that iconv does not know
// is refused when written, and the stream keeps its charset (initially
// "Unicode", that is UTF-16LE). A byte-order mark at the start is not part of
// the text.
//
// Threads: an instance belongs to one thread.

#include "automation/automation_servers.h"

namespace liverec {
namespace {

constexpr int kTypeBinary = 1;
constexpr int kTypeText = 2;

class AdodbStreamServer : public Dispatch {
 public:
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind == InvokeKind::PropertyGet && args.empty()) {
      if (MemberIs(member, "Type")) return Answer(result, type_);
      if (MemberIs(member, "Mode")) return Answer(result, mode_);
      if (MemberIs(member, "Charset")) return Answer(result, charset_);
      if (MemberIs(member, "Position") && open_) {
        return Answer(result, static_cast<long long>(position_));
      }
      return false;
    }
    if (kind == InvokeKind::PropertyPut && args.size() == 1) {
      if (MemberIs(member, "Type")) return PutType(args[0]);
      if (MemberIs(member, "Mode")) return PutMode(args[0]);
      if (MemberIs(member, "Charset")) return PutCharset(args[0].ToString());
      if (MemberIs(member, "Position")) return PutPosition(args[0].ToNumber());
      return false;
    }
    if (kind != InvokeKind::Method) return false;
    if (MemberIs(member, "Open") && args.empty()) return Open();
    if (MemberIs(member, "Write") && args.size() == 1) return Write(args[0]);
    if (MemberIs(member, "ReadText") && args.size() <= 1) return ReadText(args, result);
    if (MemberIs(member, "Close") && args.empty()) return Close();
    return false;
  }

 private:
  bool PutType(const Variant& value) {
    const double type = value.ToNumber();
    if (type != kTypeBinary && type != kTypeText) return false;
    if (open_ && position_ != 0) return false;
    type_ = static_cast<int>(type);
    return true;
  }

  bool PutMode(const Variant& value) {
    if (open_) return false;
    mode_ = static_cast<int>(value.ToNumber());
    return true;
  }

  bool PutCharset(const std::u16string& name) {
    if (open_ && position_ != 0) return false;
    if (!DecodeCharset({}, Utf16ToUtf8(name))) return false;
    charset_ = name;
    return true;
  }

  bool PutPosition(double position) {
    if (!open_ || !(position >= 0 && position <= static_cast<double>(bytes_.size()))) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }

  bool Open() {
    if (open_) return false;
    open_ = true;
    bytes_.clear();
    position_ = 0;
    return true;
  }

  bool Write(const Variant& value) {
    if (!open_ || type_ != kTypeBinary || value.kind() != Variant::Kind::Bytes) return false;
    const ByteData data = value.ToBytes();
    if (bytes_.size() < position_ + data.size()) bytes_.resize(position_ + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
    return true;
  }

  // ReadText() or ReadText(-1): all the rest. Counting characters is not offered.
  bool ReadText(const std::vector<Variant>& args, Variant* result) {
    if (!open_ || type_ != kTypeText) return false;
    if (!args.empty() && !args[0].IsEmpty() && args[0].ToNumber() != -1) return false;
    const ByteData rest(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), bytes_.end());
    std::optional<std::u16string> text = DecodeCharset(rest, Utf16ToUtf8(charset_));
    if (!text) return false;
    if (position_ == 0 && !text->empty() && text->front() == u'\xFEFF') text->erase(0, 1);
    position_ = bytes_.size();
    return Answer(result, std::move(*text));
  }

  bool Close() {
    if (!open_) return false;
    open_ = false;
    bytes_.clear();
    position_ = 0;
    return true;
  }

  int type_ = kTypeText;
  int mode_ = 0;
  std::u16string charset_ = u"Unicode";
  bool open_ = false;
  ByteData bytes_;
  std::size_t position_ = 0;
};

}  // namespace

DispatchPtr CreateAdodbStreamServer() { return std::make_shared<AdodbStreamServer>(); }

}  // namespace liverec
