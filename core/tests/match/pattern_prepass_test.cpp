// The rewrite of regular expressions before the byte-mode engine: what it wraps, what it
// refuses, where it sees anchors, and that it never changes what an ASCII pattern means.
#include "match/pattern_prepass.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>

namespace quorvel::detail {
namespace {

constexpr const char* kRefused = nullptr;

struct Case {
  std::string pattern;
  const char* prepared;  // kRefused when the pre-pass refuses the pattern
  bool anchors = false;
};

void check(const Case& c) {
  const std::optional<PreparedPattern> got = prepare_pattern(c.pattern);
  if (c.prepared == kRefused) {
    EXPECT_FALSE(got.has_value()) << c.pattern << " became " << got->text;
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.pattern;
  EXPECT_EQ(got->text, c.prepared) << c.pattern;
  EXPECT_EQ(got->has_text_anchors, c.anchors) << c.pattern;
}

TEST(PatternPrepass, WrapsEachNonAsciiCharacter) {
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"é", "(?-i:é)"},
      {"é{2}", "(?-i:é){2}"},
      {"aéb+", "a(?-i:é)b+"},
      {"éé", "(?-i:é)(?-i:é)"},
      {"€*", "(?-i:€)*"},
      {"😀?", "(?-i:😀)?"},
      {"\xA9", "(?-i:\xA9)"},                // a stray continuation byte
      {"\xC3", "(?-i:\xC3)"},                // a lead byte at the end
      {"\xC3-", "(?-i:\xC3)-"},              // a lead byte without its continuation
      {"\xE2\x82", "(?-i:\xE2)(?-i:\x82)"},  // a cut-off three-byte sequence
      {"\xC0\x80", "(?-i:\xC0)(?-i:\x80)"},  // an overlong form is no character
      {"(?P<name>é)", "(?P<name>(?-i:é))"},
      {"(?P<é>a)", "(?P<é>a)"},  // a group name is left to the engine
      {"a{é}", "a{(?-i:é)}"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PatternPrepass, WrapsEscapesOfHighBytesOutsideBrackets) {
  const Case cases[] = {
      {"\\xC9", "(?-i:\\xC9)"},
      {"\\x{c9}+", "(?-i:\\x{c9})+"},
      {"\\311", "(?-i:\\311)"},
      {"\\x41\\101\\0", "\\x41\\101\\0"},
      {"\\x7F\\x80", "\\x7F(?-i:\\x80)"},
      {"[\\xC9]", "(?-i:[\\xC9])"},  // see SplitsClassesWithHighBytes
      {"\\x{100}", "\\x{100}"},      // refused by the engine in byte mode
      {"\\xC", "\\xC"},              // malformed: left for the engine to refuse
      {"\\x{C9", "\\x{C9"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PatternPrepass, RefusesWhatByteModeWouldGetWrong) {
  const Case cases[] = {
      {"\\pL", kRefused},
      {"\\p{Greek}", kRefused},
      {"\\PL", kRefused},
      {"a\\P{L}b", kRefused},
      {"[\\pL]", kRefused},
      {"[^a\\PN]", kRefused},
      {"[é]", kRefused},
      {"[a-é]", kRefused},
      {"[^é]", kRefused},
      {"[]é]", kRefused},
      {"[^]é]", kRefused},
      {"[[:alpha:]é]", kRefused},
      {"[[:é:]]", kRefused},
      {"[aé", kRefused},
      {"\\é", kRefused},
      {"[\\é]", kRefused},
      // Not Unicode classes, and not non-ASCII inside brackets.
      {"\\\\p", "\\\\p"},
      {"[\\\\p]", "[\\\\p]"},
      {"\\Q\\pL\\E", "\\Q\\pL\\E"},
      {"[]]é", "[]](?-i:é)"},
      {"[\\]]é", "[\\]](?-i:é)"},
      {"[[:alpha:]]é", "[[:alpha:]](?-i:é)"},
      {"[[]é", "[[](?-i:é)"},
      {"[[:a]é", "[[:a](?-i:é)"},
  };
  for (const Case& c : cases) check(c);
}

// Regression: ignoring case, [\xC9] also matched 0xE9, as the engine folds a class's high bytes.
// A class with a byte above 0x7F becomes its ASCII part, folded as the flags in force say, and
// its high bytes with folding off, negation worked out in each part. Classes whose high part
// folding cannot change, and classes the engine refuses, stay as written.
TEST(PatternPrepass, SplitsClassesWithHighBytes) {
  const Case cases[] = {
      {"[\\xC9]", "(?-i:[\\xC9])"},
      {"[\\xC9]+", "(?-i:[\\xC9])+"},
      {"[^\\xC9]", "(?:[^\\x80-\\xFF]|(?-i:[\\x80-\\xC8\\xCA-\\xFF]))"},
      {"[a\\xC9]{2}", "(?:[a]|(?-i:[\\xC9])){2}"},
      {"[^a\\xC9]", "(?:[^a\\x80-\\xFF]|(?-i:[\\x80-\\xC8\\xCA-\\xFF]))"},
      {"[a-\\xE9]", "(?:[a-\\x7F]|(?-i:[\\x80-\\xE9]))"},
      {"[\\x00-\\xFF]", "(?:[\\x00-\\x7F]|(?-i:[\\x80-\\xFF]))"},
      {"[^\\x00-\\xFF]", "[^\\x00-\\x7F\\x80-\\xFF]"},
      {"[^\\x80-\\xFF]", "[^\\x80-\\xFF]"},
      {"[\\x7F-\\x80]", "(?:[\\x7F]|(?-i:[\\x80]))"},
      {"[\\311\\x{e9}\\0]", "(?:[\\x00]|(?-i:[\\xC9\\xE9]))"},
      {"[\\xC9-\\xCB\\xCC]", "(?-i:[\\xC9-\\xCC])"},
      {"[]\\xC9-]", "(?:[\\x5D\\x2D]|(?-i:[\\xC9]))"},
      {"[\\d[:alpha:]\\xC9]", "(?:[\\d[:alpha:]]|(?-i:[\\xC9]))"},
      {"(?P<n>[\\xC9])\\xC9", "(?P<n>(?-i:[\\xC9]))(?-i:\\xC9)"},
      {"[\\xC9]é", "(?-i:[\\xC9])(?-i:é)"},
      {"[\\xC9^$]$", "(?:[\\x5E\\x24]|(?-i:[\\xC9]))$", true},
      // With \W or [:^name:] the class holds every high byte either way.
      {"[\\W\\xC9]", "[\\W\\xC9]"},
      {"[^[:^alpha:]\\xC9]", "[^[:^alpha:]\\xC9]"},
      // Refused by the engine: left as written from the class on.
      {"[\\xE9-\\xC9]", "[\\xE9-\\xC9]"},
      {"[\\xC9", "[\\xC9"},
      {"[\\xC9\\b]é", "[\\xC9\\b]é"},
      {"[\\x{100}\\xC9]", "[\\x{100}\\xC9]"},
      {"[\\xC9[:foo:]]", "[\\xC9[:foo:]]"},
      {"[a-\\d\\xC9]", "[a-\\d\\xC9]"},
  };
  for (const Case& c : cases) check(c);
}

// Random classes, valid or not: each compiles after the pre-pass exactly when it did before,
// and matches each ASCII byte as the engine matched it under the flags in force, each byte
// above 0x7F as it did case-sensitively. This also catches the pre-pass reading a class, or
// where it ends, otherwise than the engine.
TEST(PatternPrepass, RandomClassesFoldOnlyTheirAsciiBytes) {
  static const char* const kMembers[] = {
      "a",        "Z",     "k",      "-",         "]",          "^",       "[",
      ":]",       "\\d",   "\\W",    "[:alpha:]", "[:^upper:]", "[:foo:]", "\\xC9",
      "\\xe9",    "\\x7F", "\\x80",  "\\xFF",     "\\x{c0}",    "\\311",   "\\0",
      "\\-",      "\\]",   "\\\\",   "\\n",       "\\b",        "\\1",     "\\400",
      "\\x{100}", "\\x",   "-\\xDE", "-\\x{FE}",  "-z",         "-\\x0"};
  RE2::Options case_sensitive;
  case_sensitive.set_encoding(RE2::Options::EncodingLatin1);
  case_sensitive.set_log_errors(false);
  RE2::Options ignoring_case = case_sensitive;
  ignoring_case.set_case_sensitive(false);
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string cls = rng() % 3 == 0 ? "[^" : "[";
    const std::size_t members = 1 + rng() % 5;
    for (std::size_t k = 0; k < members; ++k) cls += kMembers[rng() % std::size(kMembers)];
    if (rng() % 8 != 0) cls += ']';
    const bool inline_flag = rng() % 3 == 0;
    const bool ignore_case = !inline_flag && rng() % 2 == 0;
    const std::string pattern = (inline_flag ? "(?i)" : "") + cls;
    const RE2::Options& options = ignore_case ? ignoring_case : case_sensitive;

    const std::optional<PreparedPattern> prepared = prepare_pattern(pattern);
    ASSERT_TRUE(prepared.has_value()) << pattern;
    const RE2 before(pattern, options);
    const RE2 as_written(cls, case_sensitive);
    const RE2 after(prepared->text, options);
    ASSERT_EQ(before.ok(), after.ok()) << pattern << " became " << prepared->text;
    if (!before.ok()) continue;
    for (unsigned b = 0; b < 256; ++b) {
      const std::string text(1, static_cast<char>(b));
      const bool expected = RE2::PartialMatch(text, b < 0x80 ? before : as_written);
      ASSERT_EQ(RE2::PartialMatch(text, after), expected)
          << pattern << " ic=" << ignore_case << " became " << prepared->text << " on " << b;
    }
  }
}

// Inside \Q...\E the text is literal up to the first \E; a non-ASCII character is taken out
// of the section so it can be wrapped, and the section resumes after it.
TEST(PatternPrepass, SplitsQuotedSectionsAroundNonAscii) {
  const Case cases[] = {
      {"\\Qa.b\\E", "\\Qa.b\\E"},
      {"\\Qa.b", "\\Qa.b"},
      {"\\Q\\E", "\\Q\\E"},
      {"\\Qé\\E", "(?-i:é)"},
      {"\\Qé", "(?-i:é)"},
      {"\\Qa(é)\\E+", "\\Qa(\\E(?-i:é)\\Q)\\E+"},
      {"\\Qé\\E{2}", "(?-i:é){2}"},
      {"\\Qa\\é\\E", "\\Qa\\\\E(?-i:é)"},  // a quoted backslash before the character
      {"\\Q[é\\E]", "\\Q[\\E(?-i:é)]"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PatternPrepass, SeesAnchorsOnlyWhereTheyAnchor) {
  const Case cases[] = {
      {"^a", "^a", true},
      {"a$", "a$", true},
      {"\\Aa", "\\Aa", true},
      {"a\\z", "a\\z", true},
      {"(?m)^a", "(?m)^a", true},
      {"[^a]", "[^a]", false},
      {"[$^]", "[$^]", false},
      {"\\$\\^", "\\$\\^", false},
      {"\\Q^$\\E", "\\Q^$\\E", false},
      {"\\bx\\B", "\\bx\\B", false},
      {"\\\\A", "\\\\A", false},
  };
  for (const Case& c : cases) check(c);
}

// Without non-ASCII bytes in it, a pattern means to the engine after the pre-pass exactly
// what it meant before: random ASCII patterns compile or fail alike and, case-sensitively,
// match alike. This catches the pre-pass misreading where a class or an escape ends.
TEST(PatternPrepass, LeavesTheMeaningOfAsciiPatternsAlone) {
  static const char* const kTokens[] = {
      "a",  "b", "[",   "]",   "^",     "$",     "(",     ")",       "(?P<n>", "(?s)", "*",
      "+",  "?", "{2}", "{",   "}",     "\\",    "\\Q",   "\\E",     "|",      ".",    "[:alpha:]",
      ":]", "-", "\\b", "\\d", "\\x41", "\\xE9", "\\351", "\\x{e9}", "\\]",    "\\\\", ">"};
  static const std::string kTexts[] = {"",  "a",  "ab", "A", "\xE9", "\xC9", "aa", "a{2}",
                                       "[", "\\", "]",  "-", "b:",   "n>",   "9",  "a]b"};
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    const std::size_t tokens = 1 + rng() % 8;
    for (std::size_t k = 0; k < tokens; ++k) pattern += kTokens[rng() % std::size(kTokens)];
    const std::optional<PreparedPattern> prepared = prepare_pattern(pattern);
    ASSERT_TRUE(prepared.has_value()) << pattern;
    const RE2 before(pattern, options);
    const RE2 after(prepared->text, options);
    ASSERT_EQ(before.ok(), after.ok()) << pattern << " became " << prepared->text;
    if (!before.ok()) continue;
    for (const std::string& text : kTexts) {
      ASSERT_EQ(RE2::PartialMatch(text, before), RE2::PartialMatch(text, after))
          << pattern << " became " << prepared->text << " on " << text;
    }
  }
}

}  // namespace
}  // namespace quorvel::detail
