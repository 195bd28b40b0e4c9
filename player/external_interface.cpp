#include "player/external_interface.h"

#include "platform/codepage.h"

namespace liverec {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the attributes of a start tag from `text` (just after the element name)
// up to its ">" or "/>". Returns false on a malformed tag.
struct StartTag {
  std::optional<std::u16string> name;
  std::optional<std::u16string> returnType;
  bool selfClosing = false;
  std::size_t end = 0;  // index just after the tag
};

// Scans key='value' pairs from the start of `text`. Keys end at a space, '=' or '>'. Keys other
// than name and returntype are skipped, and a repeated key keeps its last value. Example: "
// name='f'>" sets name to "f" and end to 10.
bool ReadAttributes(std::u16string_view text, StartTag* tag) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size()) return false;
    if (text[i] == u'>') {
      tag->end = i + 1;
      return true;
    }
    // Checked before a key is read, so "/>" ends the tag instead of starting a key.
    if (text.substr(i, 2) == u"/>") {
      tag->selfClosing = true;
      tag->end = i + 2;
      return true;
    }
    const std::size_t keyStart = i;
    while (i < text.size() && !IsSpace(text[i]) && text[i] != u'=' && text[i] != u'>') ++i;
    const std::u16string_view key = text.substr(keyStart, i - keyStart);
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (key.empty() || i >= text.size() || text[i] != u'=') return false;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != u'\'' && text[i] != u'"')) return false;
    const char16_t quote = text[i++];
    const std::size_t close = text.find(quote, i);
    if (close == std::u16string_view::npos) return false;
    std::u16string value(text.substr(i, close - i));
    i = close + 1;
    if (key == u"name") tag->name = std::move(value);
    if (key == u"returntype") tag->returnType = std::move(value);
  }
}

}  // namespace

std::optional<std::u16string> InvokedName(std::u16string_view request) {
  constexpr std::u16string_view kOpen = u"<invoke";
  constexpr std::u16string_view kClose = u"</invoke>";
  request = Trim(request);
  if (request.substr(0, kOpen.size()) != kOpen) return std::nullopt;
  StartTag tag;
  if (!ReadAttributes(request.substr(kOpen.size()), &tag) || !tag.name) return std::nullopt;
  if (tag.returnType && *tag.returnType != u"xml") return std::nullopt;
  const std::u16string_view rest = request.substr(kOpen.size() + tag.end);
  if (tag.selfClosing ? !Trim(rest).empty()
                      : rest.size() < kClose.size() || rest.substr(rest.size() - kClose.size()) != kClose) {
    return std::nullopt;
  }
  return tag.name;
}

std::u16string ValueXml(const MovieValue& value) {
  switch (value.kind) {
    case MovieValue::Kind::Undefined:
      return u"<undefined/>";
    case MovieValue::Kind::Number:
      return u"<number>" + Utf8ToUtf16(MovieNumberText(value.number)) + u"</number>";
    case MovieValue::Kind::String: {
      std::u16string xml = u"<string>";
      for (const char16_t c : value.text) {
        switch (c) {
          case u'&': xml += u"&amp;"; break;
          case u'<': xml += u"&lt;"; break;
          case u'>': xml += u"&gt;"; break;
          case u'"': xml += u"&quot;"; break;
          case u'\'': xml += u"&apos;"; break;
          default: xml += c;
        }
      }
      return xml + u"</string>";
    }
  }
  // Reached only by a kind value outside the enumerators, which yields an empty answer.
  return {};
}

}  // namespace liverec
