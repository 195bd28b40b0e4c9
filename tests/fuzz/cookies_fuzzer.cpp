// Cookie merging (http/cookies.h) on arbitrary cookie texts.
//
// Input: SENT \0 RECEIVED, the two cookie texts of one web request.

#include <string>
#include <string_view>
#include <vector>

#include "http/cookies.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace liverec {
namespace {

using fuzz::Require;

constexpr std::string_view kSeparator = "; ";

// The items of a cookie text as MergeCookies reads it: trimmed, a final ";"
// taken as a separator.
std::vector<std::string> ItemsOf(std::string_view text) {
  std::string trimmed = TrimSpaces(text);
  if (trimmed.ends_with(';')) trimmed += ' ';
  return SplitText(trimmed, kSeparator);
}

bool IsDeleted(std::string_view item) { return item.ends_with("=deleted"); }

void CheckMerge(std::string_view sent, std::string_view received) {
  const std::string merged = MergeCookies(sent, received);
  const std::vector<std::string> result = SplitText(merged, kSeparator);
  const std::vector<std::string> sentItems = ItemsOf(sent);
  const std::vector<std::string> receivedItems = ItemsOf(received);
  std::vector<std::string> receivedNames;
  for (const std::string& item : receivedItems) receivedNames.push_back(CookieName(item));

  std::vector<std::string> seenItems;
  for (const std::string& item : result) {
    Require(!ListContains(seenItems, item), "the result holds each item once");
    seenItems.push_back(item);
    Require(!IsDeleted(item), "no deleted item is kept");
    const bool wasReceived = ListContains(receivedItems, item);
    Require(wasReceived || ListContains(sentItems, item), "every item was sent or received");
    Require(wasReceived || !ListContains(receivedNames, CookieName(item)),
            "a received name replaces the sent items of that name");
  }
  for (const std::string& item : receivedItems) {
    if (!item.empty() && !IsDeleted(item)) Require(ListContains(result, item), "received items are kept");
  }
  // Of the sent items whose name was not received, the first of each name stays
  // unless it is deleted.
  std::vector<std::string> seenNames = receivedNames;
  for (const std::string& item : sentItems) {
    const std::string name = CookieName(item);
    if (ListContains(seenNames, name)) continue;
    seenNames.push_back(name);
    if (!item.empty() && !IsDeleted(item)) Require(ListContains(result, item), "new sent items are kept");
  }
  for (const std::string& item : sentItems) {
    Require(CookieName(item).find('=') == std::string::npos, "a cookie name holds no '='");
  }
}

}  // namespace
}  // namespace liverec

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  liverec::fuzz::FuzzInput input(data, size);
  const std::string_view sent = input.Text();
  const std::string_view received = input.Text();
  liverec::CheckMerge(sent, received);
  return 0;
}
