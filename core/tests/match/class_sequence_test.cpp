// Class rows: which patterns give one and how exact it is, the vector search against the
// byte-at-a-time automaton, and, on random patterns and lines, a row never disagreeing
// with the regex engine it stands in for.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "match/class_sequence.hpp"
#include "match/regex_options.hpp"

namespace quorvel::detail {
namespace {

std::optional<ClassSequence> sequence_of(const std::string& pattern, bool ignore_case = false) {
  const RE2 re(pattern, rule_regex_options(ignore_case));
  EXPECT_TRUE(re.ok()) << pattern;
  return class_sequence(re);
}

TEST(ClassSequence, TakesChainsOfSingleByteAtoms) {
  enum Form { none, exact, prefilter };
  struct Case {
    const char* pattern;
    Form form;
    std::size_t length;
  };
  const Case cases[] = {
      {"[0-9]{4,}ms", exact, 6},  // the outer counts cut to their least
      {"[0-9]{3}\\.[0-9]+", exact, 5},
      {"\\d\\d:\\d\\d", exact, 5},
      {"x*y?z+", exact, 1},  // atoms that may be absent at the ends go
      {"[[:digit:]]{2}-[^-]", exact, 4},
      {"a{0}b", exact, 1},
      {"\\t\\[", exact, 2},
      {"ab{2,5}cd\\d", prefilter, 5},  // b b c d \d: the better-known of "abb" and "bbcd\d"
      {"\\d{3}.*\\d{3}", none, 0},     // three digits are too common to search for alone
      {"a.{80}", none, 0},
      {"[a-z]{70}", prefilter, 64},
      {"ab{02}", none, 0},      // to the engine "{02}" is text, not a count
      {"[]a]b", exact, 2},      // a ']' first is a member
      {"[--[:x:]]", exact, 2},  // "--[" is a range, so the first "]" closes the class
      {"[[:alpha:]]x", exact, 2},
      {"a|b", none, 0},
      {"(ab)", none, 0},
      {"^ab", none, 0},
      {"ab$", none, 0},
      {"\\bab", none, 0},
      {"\\x41", none, 0},
      {"\\n", exact, 1},  // never in a line; the block search's confirmation drops it
      {"a*", none, 0},    // the empty text matches
      {"", none, 0},
  };
  for (const Case& c : cases) {
    const auto sequence = sequence_of(c.pattern);
    ASSERT_EQ(sequence.has_value(), c.form != none) << c.pattern;
    if (!sequence) continue;
    EXPECT_EQ(sequence->exact(), c.form == exact) << c.pattern;
    EXPECT_EQ(sequence->length(), c.length) << c.pattern;
  }
}

TEST(ClassSequence, SetsAreTheEnginesOwn) {
  const auto folded = sequence_of("[a-c]x", true);
  ASSERT_TRUE(folded);
  EXPECT_TRUE(folded->row()[0]['B']);
  EXPECT_TRUE(folded->row()[1]['X']);
  EXPECT_FALSE(folded->row()[0]['d']);
  const auto dot = sequence_of(".\\S");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->row()[0].count(), 255u);  // every byte but the line feed
  EXPECT_TRUE(sequence_of("[^a]")->row()[0]['\n']);
  EXPECT_FALSE(dot->row()[1][' ']);
  EXPECT_TRUE(dot->row()[1][0xE9]);
}

// Sets of each kind the search has a test for: one byte, a range, and any other set, with
// members on both sides of 0x80.
std::vector<ClassSequence::ByteSet> random_row(std::mt19937_64& rng) {
  std::vector<ClassSequence::ByteSet> row(1 + rng() % 6);
  for (auto& set : row) {
    switch (rng() % 4) {
      case 0:
        set.set("ab\x80\r\xff"[rng() % 5] & 0xFF);
        break;
      case 1: {
        const std::size_t low = rng() % 256;
        for (std::size_t b = low; b <= std::min<std::size_t>(255, low + rng() % 8); ++b) set.set(b);
        break;
      }
      default:
        for (int k = 0; k < 3; ++k) set.set(rng() % 256);
        set.set("ab\x80\xff"[rng() % 4] & 0xFF);
    }
  }
  return row;
}

TEST(ClassSequence, VectorSearchAgreesWithTheAutomaton) {
  std::mt19937_64 rng(21);
  const std::string alphabet = std::string("ab\x80\r\xff\x01 09", 10);
  for (int round = 0; round < 3000; ++round) {
    const ClassSequence sequence(random_row(rng), true);
    std::string hay;
    const std::size_t size = rng() % 300;  // across several 64-byte steps and their ends
    for (std::size_t i = 0; i < size; ++i) {
      hay += rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
    }
    const std::size_t from = rng() % (size + 2);
    ASSERT_EQ(sequence.find(hay, from), sequence.find_slowly(hay, from))
        << "round " << round << " from " << from;
  }
}

TEST(ClassSequence, FindsARowAcrossStepsAndAtTheEnd) {
  const auto sequence = sequence_of("[0-9]{4,}ms");
  ASSERT_TRUE(sequence);
  for (std::size_t at : {0u, 1u, 58u, 60u, 63u, 64u, 120u, 200u}) {
    std::string hay(at, 'x');
    hay += "12345ms";
    EXPECT_EQ(sequence->find(hay, 0), at + 1) << at;
    EXPECT_EQ(sequence->find(hay, at + 2), ClassSequence::npos) << at;  // must start at from
    EXPECT_EQ(sequence->find(hay.substr(0, hay.size() - 1), 0), ClassSequence::npos) << at;
  }
}

// Random chains over the atoms a row is taken from (and some it refuses), tested on random
// lines: an exact row must agree with the engine on every line, any other row must hold in
// every line the engine matches.
TEST(ClassSequence, NeverDisagreesWithTheEngine) {
  static const char* const kAtoms[] = {
      "[0-9]",       "\\d",           "a",    "b",      "[ab]", "[^a]", ".",      "\\s",
      "\\w",         "[A-Z]",         "[é-]", "\\.",    "\\D",  "\\S",  "\\W",    "[\\r1]",
      "[[:digit:]]", "[\\x80-\\xff]", "\\t",  "[_\\-]", "x",    "\\bb", "(?i:x)", "\\r"};
  static const char* const kCounts[] = {"", "", "", "+", "*", "?", "{2}", "{2,}", "{1,3}", "+?"};
  const std::string alphabet = std::string("ab AB01x.\t\r-_\xE9\xC9\x80", 17);
  std::mt19937_64 rng(8);
  int exact_rows = 0;
  int prefilter_rows = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    for (std::size_t k = 0, n = 1 + rng() % 5; k < n; ++k) {
      pattern +=
          std::string(kAtoms[rng() % std::size(kAtoms)]) + kCounts[rng() % std::size(kCounts)];
    }
    const bool ignore_case = rng() % 3 == 0;
    const RE2 re(pattern, rule_regex_options(ignore_case));
    if (!re.ok()) continue;
    const auto sequence = class_sequence(re);
    if (!sequence) continue;
    ++(sequence->exact() ? exact_rows : prefilter_rows);
    for (int line_round = 0; line_round < 40; ++line_round) {
      std::string line;
      for (std::size_t i = 0, n = rng() % 24; i < n; ++i) line += alphabet[rng() % alphabet.size()];
      const bool matches = RE2::PartialMatch(line, re);
      const bool found = sequence->find(line, 0) != ClassSequence::npos;
      if (sequence->exact()) {
        ASSERT_EQ(found, matches) << "'" << pattern << "' line '" << line << "'";
      } else if (matches) {
        ASSERT_TRUE(found) << "'" << pattern << "' line '" << line << "'";
      }
    }
  }
  // The generator must reach both kinds for the test to mean anything.
  EXPECT_GT(exact_rows, 100);
  EXPECT_GT(prefilter_rows, 20);
}

}  // namespace
}  // namespace quorvel::detail
