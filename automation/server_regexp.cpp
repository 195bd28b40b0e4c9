// "VBScript.RegExp" on PCRE2's 16-bit library.
//
// Members: Pattern, IgnoreCase, Global, Multiline (read/write); Execute(text)
// -> match collection, Test(text) -> bool, Replace(text, replacement) -> text.
// A match has Value, FirstIndex, Length and SubMatches; the collections have
// Count and Item(index), 0-based.
//
// The dialect is the ECMAScript-like one of the component this stands in for:
// the pattern works on UTF-16 code units (PCRE2 without UTF mode, so any text,
// even one with an unpaired surrogate, can be searched and FirstIndex counts
// code units); `.` matches anything but a line feed; `$` without Multiline
// matches only at the very end; \uXXXX escapes work; a back reference to a
// group that did not take part matches the empty text. A pattern is compiled
// when it is first used, so a rejected pattern makes Execute, Test and Replace
// fail, not the write of Pattern.
//
// Catastrophic backtracking cannot hang a caller: every match attempt runs under
// PCRE2's match, depth and heap limits, and one Execute, Test or Replace gives up
// after a time budget. Hitting a limit makes the call fail.
//
// Threads: an instance and the objects it returns belong to one thread.

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <chrono>
#include <memory>
#include <optional>

#include "automation/automation_servers.h"

namespace liverec {
namespace {

constexpr std::uint32_t kMatchLimit = 10'000'000;    // about 0.1 s of backtracking per attempt
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;
constexpr auto kSearchBudget = std::chrono::seconds(5);  // one Execute/Test/Replace, all attempts

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

PCRE2_SPTR Units(std::u16string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

// One match: whole-match bounds and each group's bounds (nullopt when the group
// did not take part), in code units.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};
struct Found {
  Span whole;
  std::vector<std::optional<Span>> groups;
};

// A read-only list of values with Count and Item(index); used for both the
// match collection and a match's SubMatches.
class CollectionServer : public Dispatch {
 public:
  explicit CollectionServer(std::vector<Variant> items) : items_(std::move(items)) {}

  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind != InvokeKind::PropertyGet) return false;
    if (MemberIs(member, "Count") && args.empty()) {
      return Answer(result, static_cast<int>(items_.size()));
    }
    if (MemberIs(member, "Item") && args.size() == 1) {
      const double index = args[0].ToNumber();
      if (!(index >= 0 && index < static_cast<double>(items_.size()))) return false;
      return Answer(result, items_[static_cast<std::size_t>(index)]);
    }
    return false;
  }

 private:
  const std::vector<Variant> items_;
};

class MatchServer : public Dispatch {
 public:
  MatchServer(std::u16string value, int firstIndex, DispatchPtr subMatches)
      : value_(std::move(value)), firstIndex_(firstIndex), subMatches_(std::move(subMatches)) {}

  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind != InvokeKind::PropertyGet || !args.empty()) return false;
    if (MemberIs(member, "Value")) return Answer(result, value_);
    if (MemberIs(member, "FirstIndex")) return Answer(result, firstIndex_);
    if (MemberIs(member, "Length")) return Answer(result, static_cast<int>(value_.size()));
    if (MemberIs(member, "SubMatches")) return Answer(result, subMatches_);
    return false;
  }

 private:
  const std::u16string value_;
  const int firstIndex_;
  const DispatchPtr subMatches_;
};

class RegExpServer : public Dispatch {
 public:
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind == InvokeKind::PropertyGet && args.empty()) {
      if (MemberIs(member, "Pattern")) return Answer(result, pattern_);
      if (MemberIs(member, "IgnoreCase")) return Answer(result, ignoreCase_);
      if (MemberIs(member, "Global")) return Answer(result, global_);
      if (MemberIs(member, "Multiline")) return Answer(result, multiline_);
      return false;
    }
    if (kind == InvokeKind::PropertyPut && args.size() == 1) {
      if (MemberIs(member, "Pattern")) return Put(&pattern_, args[0].ToString());
      if (MemberIs(member, "IgnoreCase")) return Put(&ignoreCase_, args[0].ToBool());
      if (MemberIs(member, "Global")) return Put(&global_, args[0].ToBool());
      if (MemberIs(member, "Multiline")) return Put(&multiline_, args[0].ToBool());
      return false;
    }
    if (kind != InvokeKind::Method) return false;
    if (MemberIs(member, "Execute") && args.size() == 1) return Execute(args[0].ToString(), result);
    if (MemberIs(member, "Test") && args.size() == 1) {
      std::vector<Found> found;
      if (!Search(args[0].ToString(), false, &found)) return false;
      return Answer(result, !found.empty());
    }
    if (MemberIs(member, "Replace") && args.size() == 2) {
      return Replace(args[0].ToString(), args[1].ToString(), result);
    }
    return false;
  }

 private:
  template <typename T>
  bool Put(T* field, T value) {
    *field = std::move(value);
    code_.reset();  // the pattern or its flags changed: compile again on next use
    return true;
  }

  pcre2_code* Compiled() {
    if (code_) return code_.get();
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context) return nullptr;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                            PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;
    if (ignoreCase_) options |= PCRE2_CASELESS;
    if (multiline_) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_.reset(pcre2_compile(Units(pattern_), pattern_.size(), options, &error, &errorOffset,
                              context.get()));
    return code_.get();
  }

  // Finds the first match, or all of them when `all` is true. False when the
  // pattern is rejected or a limit was hit.
  bool Search(std::u16string_view subject, bool all, std::vector<Found>* found) {
    pcre2_code* code = Compiled();
    if (!code) return false;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(
        pcre2_match_context_create(nullptr));
    if (!data || !context) return false;
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kDepthLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKib);

    const auto deadline = std::chrono::steady_clock::now() + kSearchBudget;
    std::uint32_t groupCount = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groupCount);
    std::size_t offset = 0;
    std::uint32_t options = 0;
    while (offset <= subject.size()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const int rc = pcre2_match(code, Units(subject), subject.size(), offset, options, data.get(),
                                 context.get());
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (options == 0) break;
        // No non-empty match where the last empty one was: move on one unit.
        ++offset;
        options = 0;
        continue;
      }
      if (rc < 0) return false;
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
      Found match{{vector[0], vector[1]}, {}};
      for (std::uint32_t g = 1; g <= groupCount; ++g) {
        if (vector[2 * g] == PCRE2_UNSET) {
          match.groups.emplace_back();
        } else {
          match.groups.push_back(Span{vector[2 * g], vector[2 * g + 1]});
        }
      }
      found->push_back(std::move(match));
      if (!all) break;
      offset = vector[1];
      // After an empty match, look for a non-empty one at the same place first.
      options = vector[0] == vector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    return true;
  }

  bool Execute(const std::u16string& subject, Variant* result) {
    std::vector<Found> found;
    if (!Search(subject, global_, &found)) return false;
    std::vector<Variant> matches;
    for (const Found& match : found) {
      std::vector<Variant> subMatches;
      for (const auto& group : match.groups) {
        subMatches.push_back(group ? Variant(subject.substr(group->start, group->end - group->start))
                                   : Variant());
      }
      matches.emplace_back(std::make_shared<MatchServer>(
          subject.substr(match.whole.start, match.whole.end - match.whole.start),
          static_cast<int>(match.whole.start),
          std::make_shared<CollectionServer>(std::move(subMatches))));
    }
    return Answer(result, DispatchPtr(std::make_shared<CollectionServer>(std::move(matches))));
  }

  bool Replace(const std::u16string& subject, const std::u16string& replacement,
               Variant* result) {
    std::vector<Found> found;
    if (!Search(subject, global_, &found)) return false;
    std::u16string out;
    std::size_t copied = 0;
    for (const Found& match : found) {
      out.append(subject, copied, match.whole.start - copied);
      AppendSubstitution(subject, match, replacement, &out);
      copied = match.whole.end;
    }
    out.append(subject, copied);
    return Answer(result, std::move(out));
  }

  // The replacement with $1..$99, $&, $`, $' and $$ expanded. $nn takes two
  // digits when that group exists, else one digit when that group exists;
  // anything else after $ stays as written. A group that did not take part
  // gives the empty text.
  static void AppendSubstitution(std::u16string_view subject, const Found& match,
                                 std::u16string_view replacement, std::u16string* out) {
    const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : -1; };
    const auto appendSpan = [&](std::size_t start, std::size_t end) {
      out->append(subject.substr(start, end - start));
    };
    const std::size_t groups = match.groups.size();
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char16_t c = replacement[i];
      if (c != u'$' || i + 1 >= replacement.size()) {
        out->push_back(c);
        continue;
      }
      const char16_t next = replacement[i + 1];
      if (next == u'$') {
        out->push_back(u'$');
        ++i;
      } else if (next == u'&') {
        appendSpan(match.whole.start, match.whole.end);
        ++i;
      } else if (next == u'`') {
        appendSpan(0, match.whole.start);
        ++i;
      } else if (next == u'\'') {
        appendSpan(match.whole.end, subject.size());
        ++i;
      } else if (digit(next) >= 0) {
        const int one = digit(next);
        const int two = i + 2 < replacement.size() && digit(replacement[i + 2]) >= 0
                            ? one * 10 + digit(replacement[i + 2])
                            : -1;
        int group = -1;
        std::size_t used = 0;
        if (two >= 1 && static_cast<std::size_t>(two) <= groups) {
          group = two;
          used = 2;
        } else if (one >= 1 && static_cast<std::size_t>(one) <= groups) {
          group = one;
          used = 1;
        }
        if (group < 0) {
          out->push_back(c);
          continue;
        }
        if (const auto& span = match.groups[group - 1]) appendSpan(span->start, span->end);
        i += used;
      } else {
        out->push_back(c);
      }
    }
  }

  std::u16string pattern_;
  bool ignoreCase_ = false;
  bool global_ = false;
  bool multiline_ = false;
  CodePtr code_;  // compiled pattern_ with the current flags; empty until used
};

}  // namespace

DispatchPtr CreateRegExpServer() { return std::make_shared<RegExpServer>(); }

}  // namespace liverec
