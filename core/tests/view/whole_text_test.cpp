// Whole-line texts: a line's detail and its 1 MiB cut at a character boundary, and copies
// of runs of a list's lines against a walk of every line, within and past their limits.
#include "quorvel/core/view/whole_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "line_lists.hpp"
#include "quorvel/core/text/display_line.hpp"
#include "references.hpp"

namespace quorvel {
namespace {

TEST(WholeText, DetailCutsAfterOneMebibyteAtACharacterBoundary) {
  // Each ill-formed byte is expected to become this three-byte replacement character, so the text
  // can grow to three times the line's length.
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::size_t mib = kDetailLimit;
  struct Case {
    const char* what;
    std::string line;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {"short, with ill-formed bytes",
       "a\xFF"
       "b",
       "a" + kFffd + "b", false},
      {"longer than a display line", std::string(5000, 'x'), std::string(5000, 'x'), false},
      {"exactly the limit", std::string(mib, 'x'), std::string(mib, 'x'), false},
      {"one byte more", std::string(mib + 1, 'x'), std::string(mib, 'x'), true},
      {"a character across the limit", std::string(mib - 1, 'x') + "\xC3\xA9",
       std::string(mib - 1, 'x'), true},
      {"a character ending at the limit",
       std::string(mib - 2, 'x') + "\xC3\xA9"
                                   "y",
       std::string(mib - 2, 'x') + "\xC3\xA9", true},
      {"a surrogate pair's character across the limit",
       std::string(mib - 3, 'x') + "\xF0\x9F\x98\x80", std::string(mib - 3, 'x'), true},
      {"ill-formed bytes growing past the limit", std::string(mib / 2, '\xFF'),
       [&] {
         std::string t;
         // With a limit of 1048576 bytes, mib / 3 = 349525 replacements fill 1048575 bytes; one
         // more would need 1048578, so the cut falls one byte short of the limit.
         for (std::size_t i = 0; i < mib / 3; ++i) t += kFffd;
         return t;
       }(),
       true},
  };
  for (const Case& c : cases) {
    const DetailText detail = detail_text(c.line);
    // The lengths go through EXPECT_EQ and the texts only through EXPECT_TRUE, so a failure prints
    // two numbers rather than megabyte-long strings.
    EXPECT_EQ(detail.text.size(), c.text.size()) << c.what;
    EXPECT_TRUE(detail.text == c.text) << c.what;
    EXPECT_EQ(detail.cut, c.cut) << c.what;
  }
}

// The detail of a line of any length reads only the bytes before the cut and a few more.
TEST(WholeText, DetailOfAHugeLineReadsOnlyItsStart) {
  std::string line(kDetailLimit + 3, 'x');
  // Only kDetailLimit + 3 bytes belong to the string, so the test passes only if detail_text reads
  // no further than those three bytes past the cut.
  const DetailText detail =
      detail_text(Bytes(line.data(), 1ull << 40));  // 1 TiB, mostly unreadable
  EXPECT_EQ(detail.text, std::string(kDetailLimit, 'x'));
  EXPECT_TRUE(detail.cut);
}

TEST(WholeText, CopiesWhatAWalkOfEveryLineCopies) {
  // The fixed seed makes every round repeat exactly, and the round number printed on failure finds
  // it again.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    const std::string bytes = test_support::random_log(rng, 200 + rng() % 200, "", 0);
    const LineIndex index = LineIndex::build(bytes);
    const auto all = test_support::naive_lines(bytes);
    const SpanList spans = test_support::random_spans(rng, all, 0.5);
    const View view = test_support::view_of(bytes, spans);
    // Each round checks the list of every line (no view) and the list through a random half of the
    // lines.
    for (const View* shown : {static_cast<const View*>(nullptr), &view}) {
      const LineList list{bytes, index, shown, -1};
      // An empty list is skipped because rng() % 0 would be undefined.
      if (list.size() == 0) continue;
      std::vector<std::string_view> texts;
      if (!shown) {
        for (const auto& line : all) texts.push_back(line.text);
      } else {
        for (const LineSpan& span : spans)
          texts.push_back(Bytes(bytes).substr(span.offset, span.length));
      }
      const ListIndex start = rng() % list.size();
      // Up to 299 lines may be asked for past the list's end; the reference loop below stops at
      // the last line, as copy_text is expected to.
      const LineCount count = rng() % 300;
      std::string expected;
      // Each line is decoded lossily and ends with LF, the last one included.
      for (ListIndex i = start; i < texts.size() && i - start < count; ++i) {
        expected += decode_lossy(texts[i]) + "\n";
      }
      // Default limits must hold any of these logs, since only a string is accepted here.
      const auto copied = copy_text(list, start, count, CopyLimits{});
      ASSERT_TRUE(std::holds_alternative<std::string>(copied));
      ASSERT_EQ(std::get<std::string>(copied), expected) << "round " << round;
    }
  }
}

TEST(WholeText, CopiesRefuseMoreThanTheLimits) {
  const std::string bytes = "one\ntwo\n\xFF\xFF\nfour";  // the third becomes 6 bytes of text
  const LineIndex index = LineIndex::build(bytes);
  const LineList list{bytes, index, nullptr, -1};
  struct Case {
    ListIndex start;
    LineCount count;
    CopyLimits limits;
    std::variant<std::string, CopyTooLarge> result;
  };
  // Twenty bytes: the limits read as lines, then bytes, so all four lines need a line limit of 4
  // and a byte limit of 20.
  const std::string all = "one\ntwo\n\xEF\xBF\xBD\xEF\xBF\xBD\nfour\n";
  const Case cases[] = {
      {0, 4, {4, 100}, all},
      {0, 100, {4, 100}, all},  // the lines there are, not those asked for, count
      {0, 4, {3, 100}, CopyTooLarge{}},
      {1, 3, {3, 100}, all.substr(4)},
      {0, 4, {4, all.size()}, all},
      {0, 4, {4, all.size() - 1}, CopyTooLarge{}},
      {0, 3, {4, 14}, CopyTooLarge{}},  // 8 bytes of lines, then 2 that decode to 6, and LF
      {0, 3, {4, 15}, all.substr(0, 15)},
      {2, 0, {4, 100}, std::string()},
      {4, 5, {4, 100}, std::string()},
  };
  for (const Case& c : cases) {
    const auto copied = copy_text(list, c.start, c.count, c.limits);
    // Comparing the alternative's index makes a refusal match only CopyTooLarge; the text is
    // compared only when one was copied.
    EXPECT_EQ(copied.index(), c.result.index()) << c.start << " " << c.count;
    if (const auto* text = std::get_if<std::string>(&copied)) {
      EXPECT_EQ(*text, std::get<std::string>(c.result));
    }
  }
}

}  // namespace
}  // namespace quorvel
