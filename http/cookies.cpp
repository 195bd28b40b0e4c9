/*
 * Merges the cookies a server sent back with those sent to it. MergeCookies splits both texts at
 * "; " and starts from the received items. It appends each sent item whose name none of them has,
 * drops items marked deleted, and finally removes exact repeats with JoinDistinct. A received item
 * therefore wins over a sent one with the same name.
 */
#include "http/cookies.h"

#include "platform/text.h"

namespace liverec {
namespace {

constexpr std::string_view kSeparator = "; ";
constexpr std::string_view kDeletedSuffix = "=deleted";

// Trimmed of spaces, and with a trailing ";" completed to "; " so that splitting
// yields no empty last item.
std::string PrepareCookieText(std::string_view text) {
  std::string prepared = TrimSpaces(text);
  if (!prepared.empty() && prepared.back() == ';') prepared.push_back(' ');
  return prepared;
}

bool IsDeleted(std::string_view item) { return item.ends_with(kDeletedSuffix); }

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined.append(separator);
    joined.append(items[i]);
  }
  return joined;
}

}  // namespace

std::string MergeCookies(std::string_view sent, std::string_view received) {
  const std::vector<std::string> sentItems = SplitText(PrepareCookieText(sent), kSeparator);
  std::vector<std::string> merged = SplitText(PrepareCookieText(received), kSeparator);
  for (const std::string& item : sentItems) {
    // Checks against the growing merged list, so of two sent items with one name only the first is
    // added.
    if (!HasCookieName(merged, CookieName(item))) merged.push_back(item);
  }
  std::vector<std::string> kept;
  for (std::string& item : merged) {
    // Deleted items are dropped only after the merge, so a received deleted item still keeps out
    // the sent item of its name. Sent "a=1" with received "a=deleted" gives "".
    if (!IsDeleted(item)) kept.push_back(std::move(item));
  }
  // Received text can repeat an item, so "a=1; a=1" comes out as "a=1".
  return JoinDistinct(Join(kept, kSeparator), kSeparator);
}

std::string CookieName(std::string_view item) {
  const int equals = FindText(item, "=");
  return TrimSpaces(equals < 0 ? item : item.substr(0, equals - 1));
}

bool HasCookieName(const std::vector<std::string>& items, std::string_view name) {
  for (const std::string& item : items) {
    if (CookieName(item) == name) return true;
  }
  return false;
}

std::string JoinDistinct(std::string_view text, std::string_view separator) {
  std::vector<std::string> kept;
  for (std::string& item : SplitText(text, separator)) {
    // Each item is searched for in kept, so the work grows with the square of the number of items.
    if (!ListContains(kept, item)) kept.push_back(std::move(item));
  }
  return Join(kept, separator);
}

bool ListContains(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& item : list) {
    if (item == text) return true;
  }
  return false;
}

}  // namespace liverec
