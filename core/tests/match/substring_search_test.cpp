// The vector literal searcher behind plain rules, checked against std::string_view::find
// with every kernel, on haystacks allocated to their exact size so over-reads are caught.
#include "match/substring_search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace quorvel::detail {
namespace {

using Kernel = SubstringSearcher::Kernel;
constexpr Kernel kKernels[] = {Kernel::kBest, Kernel::kSse2, Kernel::kPlain};

// A haystack in a heap block of exactly its size: a read past its end is a sanitizer error.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes)
      : data_(std::make_unique<char[]>(bytes.size())), size_(bytes.size()) {
    bytes.copy(data_.get(), bytes.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

void expect_all_kernels_agree(std::string_view haystack, std::string_view needle,
                              std::size_t from) {
  const ExactBuffer buffer(haystack);
  const SubstringSearcher searcher(needle);
  const std::size_t expected = haystack.find(needle, from);
  for (const Kernel kernel : kKernels) {
    ASSERT_EQ(searcher.find_with(kernel, buffer.view(), from), expected)
        << "kernel " << static_cast<int>(kernel) << " haystack '" << haystack << "' needle '"
        << needle << "' from " << from;
  }
  ASSERT_EQ(searcher.find(buffer.view(), from), expected);
}

TEST(SubstringSearch, EdgeCases) {
  const std::string long_a(100, 'a');
  const std::string tail_hit = std::string(70, 'x') + "needle";
  const std::string head_hit = "needle" + std::string(70, 'x');
  struct Case {
    std::string haystack;
    std::string needle;
    std::size_t from;
  };
  const Case cases[] = {
      {"", "", 0},                         // empty needle in empty haystack
      {"abc", "", 3},                      // empty needle at the end
      {"abc", "", 4},                      // from past the end
      {"abc", "b", 4},                     //
      {"", "a", 0},                        //
      {"ab", "abc", 0},                    // needle longer than haystack
      {"abc", "abc", 0},                   // whole haystack
      {"abc", "abc", 1},                   //
      {"aaa", "aa", 0},                    // first byte equals last byte, overlapping
      {"aaa", "aa", 2},                    //
      {long_a, "aab", 0},                  // every start a candidate on the first byte
      {long_a + "b", "aab", 0},            //
      {long_a, std::string(33, 'a'), 40},  // needle longer than a vector
      {tail_hit, "needle", 0},             // hit at the last start
      {tail_hit, "needle", 64},            //
      {head_hit, "needle", 0},             // hit at the first start
      {head_hit, "needle", 1},             //
      {"xay" + std::string(40, 'z') + "xby", "xby", 0},  // first and last agree, middle not
      {std::string("a\0b\0c", 5) + std::string(40, '\0'), std::string("\0c", 2), 0},
      {"caf\xC3\xA9 \xFF\xFE", "\xFF\xFE", 0},  // bytes above 0x7F
  };
  for (const Case& c : cases) expect_all_kernels_agree(c.haystack, c.needle, c.from);
}

// Every length from 0 to past two vectors plus a needle, over a two-letter alphabet so that
// first-and-last-byte candidates are frequent and hits fall at every position, ends included.
TEST(SubstringSearch, AgreesWithStringFindOnRandomInput) {
  std::mt19937 rng(20240601);
  auto random_text = [&](std::size_t length) {
    std::string s(length, 'a');
    for (char& c : s) c = "ab"[rng() % 2];
    return s;
  };
  for (std::size_t length = 0; length <= 140; ++length) {
    for (int round = 0; round < 12; ++round) {
      const std::string haystack = random_text(length);
      std::string needle;
      switch (round % 3) {
        case 0:  // a piece of the haystack, often at either end
          if (length > 0) {
            const std::size_t start = rng() % length;
            needle = haystack.substr(start, 1 + rng() % (length - start));
          }
          break;
        case 1:
          needle = random_text(rng() % 6);
          break;
        default:
          needle = random_text(rng() % 40);
          break;
      }
      const std::size_t from = rng() % (length + 2);
      expect_all_kernels_agree(haystack, needle, from);
      expect_all_kernels_agree(haystack, needle, 0);
    }
  }
}

TEST(SubstringSearch, FindsEveryOccurrenceInTurn) {
  std::string haystack;
  for (int i = 0; i < 500; ++i) haystack += (i % 7 == 0) ? "ERROR " : "info ok ";
  const ExactBuffer buffer(haystack);
  for (const Kernel kernel : kKernels) {
    const SubstringSearcher searcher("ERROR");
    std::size_t expected = haystack.find("ERROR");
    std::size_t at = searcher.find_with(kernel, buffer.view(), 0);
    while (expected != std::string::npos) {
      ASSERT_EQ(at, expected);
      expected = haystack.find("ERROR", expected + 1);
      at = searcher.find_with(kernel, buffer.view(), at + 1);
    }
    ASSERT_EQ(at, SubstringSearcher::npos);
  }
}

}  // namespace
}  // namespace quorvel::detail
