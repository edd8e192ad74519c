// libFuzzer target for the pattern pre-pass (core/src/match/pattern_prepass.cpp). Whatever the
// input, the pre-pass must not crash, and what it accepts must reach the regex engine set up
// as in core/src/match/rules.cpp and be compiled or refused there, never abort it. The class row
// taken from what compiles (core/src/match/class_sequence.cpp) must answer as the engine does.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "match/class_sequence.hpp"
#include "match/pattern_prepass.hpp"
#include "match/regex_options.hpp"

namespace {

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether the pattern may turn case folding on by itself: an 'i' among the flags of a "(?".
bool may_fold_inline(std::string_view s) {
  for (std::size_t at = s.find("(?"); at != s.npos; at = s.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < s.size() && std::string_view("imsU-").find(s[i]) != s.npos;
         ++i) {
      if (s[i] == 'i') return true;
    }
  }
  return false;
}

}  // namespace

// The first byte picks case-insensitivity; the rest is the pattern.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ignore_case = (data[0] & 1) != 0;
  const std::string_view pattern(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto prepared = quorvel::detail::prepare_pattern(pattern);
  if (!prepared) return 0;

  RE2::Options options = quorvel::detail::rule_regex_options(ignore_case);
  const RE2 after(prepared->text, options);

  const std::string texts[] = {std::string(pattern), prepared->text, "", "a\r\nB\n\xC3\xA9\xE9"};
  if (after.ok()) {
    for (const std::string& text : texts) (void)RE2::PartialMatch(text, after);
    // An exact row finds exactly the texts the engine matches; any row finds all of them.
    if (const auto row = quorvel::detail::class_sequence(after)) {
      for (const std::string& text : texts) {
        const std::size_t at = row->find(text, 0);
        if (at != row->find_slowly(text, 0)) __builtin_trap();
        const bool found = at != quorvel::detail::ClassSequence::npos;
        const bool matches = RE2::PartialMatch(text, after);
        if (matches ? !found : found && row->exact()) __builtin_trap();
      }
    }
  }

  // Case-sensitively, an ASCII pattern means the same before and after: both compile or
  // neither does, and they match alike. A difference is a misread class or escape. Where the
  // pattern itself may turn folding on, bytes above 0x7F are meant to match otherwise after
  // (only as written), so only ASCII text is compared.
  if (!ignore_case && all_ascii(pattern)) {
    const RE2 before(pattern, options);
    if (before.ok() != after.ok()) __builtin_trap();
    if (before.ok()) {
      const bool folds = may_fold_inline(pattern);
      for (const std::string& text : texts) {
        if (folds && !all_ascii(text)) continue;
        if (RE2::PartialMatch(text, before) != RE2::PartialMatch(text, after)) __builtin_trap();
      }
    }
  }

  // Ignoring case folds ASCII letters only, so on text without any the pattern matches as it
  // does case-sensitively. A high byte folded with its Latin-1 partner (0xC9 with 0xE9,
  // say inside a class) shows here; 0xC0-0xFE holds every such pair.
  if (ignore_case && after.ok()) {
    options.set_case_sensitive(true);
    const RE2 sensitive(prepared->text, options);
    if (sensitive.ok()) {
      for (int b = 0xC0; b <= 0xFE; ++b) {
        const char c = static_cast<char>(b);
        for (const std::string& text : {std::string(1, c), std::string(2, c)}) {
          if (RE2::PartialMatch(text, after) != RE2::PartialMatch(text, sensitive)) {
            __builtin_trap();
          }
        }
      }
    }
  }
  return 0;
}
