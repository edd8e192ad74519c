// The caseless literal-set search and the regex prefilter built on it: the vector path
// against a position-by-position reference, and the prefilter never dropping a match.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "match/literal_set_search.hpp"
#include "match/regex_prefilter.hpp"

namespace quorvel::detail {
namespace {

// The plain definition: the first position where a literal starts, ASCII case ignored.
std::size_t naive_find(const std::vector<std::string>& literals, const std::string& hay,
                       std::size_t from) {
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  };
  const std::string low = lower(hay);
  std::size_t best = std::string::npos;
  for (const auto& literal : literals) best = std::min(best, low.find(lower(literal), from));
  return best == std::string::npos ? CaselessLiteralSet::npos : best;
}

TEST(CaselessLiteralSet, VectorSearchAgreesWithTheDefinition) {
  std::mt19937_64 rng(5);
  // Bytes that differ from letters only in bit 0x20 ('@' and '`', '[' and '{') must not
  // be taken for letters.
  const std::string alphabet = "eErRoOwWnN@`[{ \n\x80";
  auto random_string = [&](std::size_t size) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> literals;
    const std::size_t count = rng() % CaselessLiteralSet::kMaxLiterals + 1;
    for (std::size_t k = 0; k < count; ++k) literals.push_back(random_string(rng() % 4 + 1));
    const std::string hay = random_string(rng() % 200);
    const std::size_t from = hay.empty() ? 0 : rng() % (hay.size() + 1);
    const CaselessLiteralSet set(literals);
    ASSERT_EQ(set.find(hay, from), naive_find(literals, hay, from))
        << "round " << round << " hay " << hay;
  }
}

TEST(RegexPrefilter, NeverDropsALineThatMatches) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const std::vector<std::string> lines = {
      "2024 ERROR disk",    "warn: low", "Error again", "erro", "WARNING",   "timeout reached",
      "conn RESET by peer", "fooxbar",   "barfoo",      "ab",   "abef cdef", "plain",
  };
  struct Case {
    const char* pattern;
    bool ignore_case;
    bool has_prefilter;
  };
  const Case cases[] = {
      {"ERROR|WARN", false, true}, {"error", true, true},         {"foo.*bar", false, true},
      {"(ab|cd)ef", false, true},  {"timeout|reset", true, true}, {"a.b", false, false},
      {"x*", false, false},        {"\\w+", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    options.set_case_sensitive(!c.ignore_case);
    const RE2 re(c.pattern, options);
    ASSERT_TRUE(re.ok());
    const auto prefilter = regex_prefilter(re);
    EXPECT_EQ(prefilter.has_value(), c.has_prefilter);
    if (!prefilter) continue;
    for (const std::string& line : lines) {
      if (RE2::PartialMatch(line, re)) {
        EXPECT_NE(prefilter->find(line, 0), CaselessLiteralSet::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::detail
