// Searching a list for the nearest line that passes, against a walk of every line: the
// whole file and views, through pread and through the map, forward and backward; hits at
// block edges, a line longer than any read buffer, the stop flag and a truncated file.
#include "quorvel/core/view/line_search.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_lists.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "references.hpp"
#include "test_files.hpp"

namespace quorvel {
namespace {

using test_support::naive_lines;
using test_support::NaiveLine;

// Compiles a single rule and takes the Matcher out of the result; std::get throws if compile
// returned its other alternative, so a pattern that fails to compile fails the test with an
// exception.
Matcher compiled(RuleIn rule) {
  return std::get<Matcher>(Matcher::compile({std::move(rule)}));
}

// The texts of the list's lines, by a walk of every line.
std::vector<std::string_view> list_texts(const std::vector<NaiveLine>& all, const SpanList* view) {
  std::vector<std::string_view> texts;
  if (!view) {
    for (const NaiveLine& line : all) texts.push_back(line.text);
    return texts;
  }
  // n only moves forward through `all`, so the view's spans must be in ascending offset order and
  // each must start at a line start of the file; the texts then come out in the view's order.
  std::size_t n = 0;
  for (const LineSpan& span : *view) {
    while (all[n].offset != span.offset) ++n;
    texts.push_back(all[n].text);
  }
  return texts;
}

// The reference search: a plain loop over the pass flags, forward from `from` up to the end, or
// backward from `from` down to index 0, both ends included.
std::optional<ListIndex> naive_find(const std::vector<bool>& passes, ListIndex from,
                                    Direction direction) {
  if (direction == Direction::Forward) {
    for (ListIndex i = from; i < passes.size(); ++i) {
      if (passes[i]) return i;
    }
  } else {
    // i starts one past `from`, and the test decrements it before the body runs, so the first
    // index tested is `from` and the last is 0, with no unsigned wraparound; for from = 2 it tests
    // 2, 1, 0 and stops when i reaches 0.
    for (ListIndex i = from + 1; i-- > 0;) {
      if (passes[i]) return i;
    }
  }
  return std::nullopt;
}

// Every search of `list` from a spread of positions, both ways, against the walk.
template <class Search>
void check_searches(std::mt19937_64& rng, const LineList& list, const std::vector<bool>& passes,
                    Search search) {
  // An empty list has no position to search from, and size() - 1 would wrap to the largest index.
  if (list.size() == 0) return;
  // Both ends of the list are always searched from, plus six positions drawn at random, each in
  // both directions.
  std::vector<ListIndex> froms{0, list.size() - 1};
  for (int i = 0; i < 6; ++i) froms.push_back(rng() % list.size());
  for (const ListIndex from : froms) {
    for (const Direction direction : {Direction::Forward, Direction::Backward}) {
      SCOPED_TRACE(::testing::Message()
                   << "from " << from << (direction == Direction::Forward ? " forward" : " back"));
      // The expected result takes only the walk's line; no stop flag is passed, so the search must
      // never report being stopped.
      ASSERT_EQ(search(list, from, direction), (LineSearch{naive_find(passes, from, direction)}));
    }
  }
}

// Counts of the lines `matcher` passes over a spread of ranges of `list`, against the walk.
void check_counts(std::mt19937_64& rng, const LineList& list, const std::vector<bool>& passes,
                  const Matcher& matcher) {
  const LineCount size = list.size();
  // Beside the whole list, an empty range at each end checks that a range with no lines counts
  // zero.
  std::vector<std::pair<ListIndex, ListIndex>> ranges{{0, size}, {0, 0}, {size, size}};
  for (int i = 0; i < 6 && size > 0; ++i) {
    // Drawing modulo size + 1 lets an end equal the list's size; min and max put the two draws in
    // order, and equal draws give an empty range.
    const ListIndex a = rng() % (size + 1), b = rng() % (size + 1);
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  for (const auto& [start, end] : ranges) {
    const auto expected =
        static_cast<LineCount>(std::count(passes.begin() + static_cast<std::ptrdiff_t>(start),
                                          passes.begin() + static_cast<std::ptrdiff_t>(end), true));
    // With no stop flag, the count must match the walk and never report being stopped.
    ASSERT_EQ(count_lines(list, matcher, start, end, nullptr), (LineTally{expected, false}))
        << "lines " << start << " to " << end;
  }
}

TEST(LineSearch, FindsAndCountsTheLinesAWalkOfEveryLineFinds) {
  std::mt19937_64 rng(2024);
  // The first flag excludes matches, the third anchors the pattern, and the fourth ignores case,
  // as the comments on each entry say; each rule reaches a different path through the search.
  const RuleIn patterns[] = {
      {"NEEDLE", false, false, false},         // a literal, found by the block search
      {"needle", false, false, true},          // ignoring case: the regex path
      {"N[E]+DLE|^x", false, true, false},     // anchored: tested line by line
      {"caf\xC3\xA9 x", false, false, false},  // frequent
      {"absent", false, false, false},
      {"^$", false, true, false},  // empty lines, also those between two lines of a view
  };
  for (int round = 0; round < 3; ++round) {
    const std::string content = test_support::random_log(rng, 2500 + rng() % 1500, "NEEDLE", 4);
    test_support::TempFile file(content);
    auto opened = FileMap::open(file.path());
    const FileMap& map = std::get<FileMap>(opened);
    const LineIndex index = LineIndex::build(map.bytes());
    const std::vector<NaiveLine> all = naive_lines(content);
    // Two views of different density over the same lines, plus an empty view, so runs of
    // neighbouring lines and gaps between them are both common.
    const SpanList sparse = test_support::random_spans(rng, all, 0.2);
    const SpanList dense = test_support::random_spans(rng, all, 0.9);
    const SpanList empty;
    // A null pointer stands for the whole file with no view.
    for (const SpanList* spans : {static_cast<const SpanList*>(nullptr), &sparse, &dense, &empty}) {
      const std::vector<std::string_view> texts = list_texts(all, spans);
      // held keeps the View alive through the loop body; view points at it, or is null when there
      // is no view.
      const View held = spans ? test_support::view_of(content, *spans) : View{};
      const View* view = spans ? &held : nullptr;
      // Every list is searched with no descriptor (-1) and with the map's own descriptor, covering
      // both read paths the header names.
      for (const int fd : {-1, map.fd()}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", view of "
                     << (view ? std::to_string(view->size()) : "none") << ", fd " << fd);
        const LineList list{map.bytes(), index, view, fd};
        for (const RuleIn& pattern : patterns) {
          SCOPED_TRACE(pattern.pattern);
          const Matcher matcher = compiled(pattern);
          std::vector<bool> passes;
          // The reference passes come from the matcher's own test on each line's text, so only the
          // search and count machinery is under test, not the matching rules.
          for (const std::string_view text : texts) passes.push_back(matcher.matches(text));
          check_searches(rng, list, passes, [&](const LineList& l, ListIndex from, Direction d) {
            return find_line(l, matcher, from, d, nullptr);
          });
          check_counts(rng, list, passes, matcher);
        }
        // Each level test is checked as a lower bound and as an exact level; the lower bound
        // relies on LineLevel ordering from least to most severe.
        for (const LineLevel least : {LineLevel::Warning, LineLevel::Error}) {
          for (const bool exact : {false, true}) {
            const LevelTest test{{}, least, exact};
            std::vector<bool> passes;
            for (const std::string_view text : texts) {
              const LineLevel level = line_level(text);
              passes.push_back(exact ? level == least : level >= least);
            }
            check_searches(rng, list, passes, [&](const LineList& l, ListIndex from, Direction d) {
              return find_level(l, test, from, d, nullptr);
            });
          }
        }
      }
    }
  }
}

// A run of a view's neighbouring lines is searched as one buffer: it must hold exactly
// those lines, whatever ends them.
TEST(LineSearch, RunsOfAViewHoldExactlyItsLines) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<ListIndex> kept;  // file lines in the view
    RuleIn pattern;
    // Used for both the forward search from 0 and the backward search from the last line, since
    // each case has at most one line that can match.
    std::optional<ListIndex> forward_from_0;
  };
  const RuleIn empty_line{"^$", false, true, false};
  const Case cases[] = {
      {"an empty line between two LF lines", "a\n\nb\n", {0, 2}, empty_line, std::nullopt},
      {"an empty line after a CR LF line", "a\r\n\r\nb\n", {0, 2}, empty_line, std::nullopt},
      {"an empty line after a line ending in CR", "a\r\n\nb", {0, 2}, empty_line, std::nullopt},
      {"CR LF neighbours", "a\r\nb\r\n", {0, 1}, {"^b$", false, true, false}, 1},
      {"a CR of its own ends the text", "a\r\r\nb", {0, 1}, {"a\r$", false, true, false}, 0},
      {"a last line ending in CR", "a\nb\r", {0, 1}, {"b$", false, true, false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LineIndex index = LineIndex::build(c.content);
    const std::vector<NaiveLine> all = naive_lines(c.content);
    SpanList spans;
    for (const ListIndex n : c.kept) {
      // Each span covers the line's text as the walk of every line splits it.
      spans.push_back({all[n].offset, static_cast<SpanLength>(all[n].text.size())});
    }
    const View view = test_support::view_of(c.content, spans);
    const LineList list{c.content, index, &view, -1};
    const Matcher matcher = compiled(c.pattern);
    // Both directions must give the same line, or none, since each case has at most one matching
    // line.
    EXPECT_EQ(find_line(list, matcher, 0, Direction::Forward, nullptr).found, c.forward_from_0);
    EXPECT_EQ(find_line(list, matcher, view.size() - 1, Direction::Backward, nullptr).found,
              c.forward_from_0);
  }
}

TEST(LineSearch, FindsHitsOnEitherSideOfABlockEdge) {
  std::string content;
  for (int i = 0; i < 5000; ++i) {
    const bool hit = i == 1023 || i == 1024 || i == 2047 || i == 4999;
    content += hit ? "hit " + std::to_string(i) + "\r\n" : "line " + std::to_string(i) + "\n";
  }
  const LineIndex index = LineIndex::build(content);
  const LineList list{content, index, nullptr, -1};
  const Matcher matcher = compiled({"hit", false, false, false});
  struct Case {
    ListIndex from;
    Direction direction;
    std::optional<ListIndex> found;
  };
  const Case cases[] = {
      {0, Direction::Forward, 1023},     {1023, Direction::Forward, 1023},
      {1024, Direction::Forward, 1024},  {1025, Direction::Forward, 2047},
      {2048, Direction::Forward, 4999},  {1022, Direction::Backward, std::nullopt},
      {1023, Direction::Backward, 1023}, {1024, Direction::Backward, 1024},
      {2046, Direction::Backward, 1024}, {4998, Direction::Backward, 2047},
      {4999, Direction::Backward, 4999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_line(list, matcher, c.from, c.direction, nullptr).found, c.found)
        << c.from << (c.direction == Direction::Forward ? " forward" : " back");
  }
}

// A line longer than any read buffer is searched in the map, whole.
TEST(LineSearch, FindsAMatchAtTheEndOfAVeryLongLine) {
  // 17 MiB of 'z' before NEEDLE puts the match far past the start of its line.
  const std::string content = "first\n" + std::string(17 * 1024 * 1024, 'z') + "NEEDLE\nlast\n";
  test_support::TempFile file(content);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  // Spans for "first" at 0, the long line at 6, and "last": the long line is 17 MiB + 6 bytes,
  // which equals content.size() - 12, since content is 6 + (17 MiB + 7) + 5 bytes.
  const View view = test_support::view_of(
      content,
      {{0, 5}, {6, static_cast<SpanLength>(content.size() - 12)}, {content.size() - 5, 4}});
  const Matcher matcher = compiled({"NEEDLE", false, false, false});
  for (const View* shown : {static_cast<const View*>(nullptr), &view}) {
    const LineList list{map.bytes(), index, shown, map.fd()};
    // The long line is list index 1, found forward from the first line and backward from the last,
    // with and without the view.
    EXPECT_EQ(find_line(list, matcher, 0, Direction::Forward, nullptr).found, 1u);
    EXPECT_EQ(find_line(list, matcher, 2, Direction::Backward, nullptr).found, 1u);
  }
}

TEST(LineSearch, AStopFlagEndsTheSearch) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";
  const LineIndex index = LineIndex::build(content);
  const View view = test_support::view_of(content, {{0, 6}, {7, 6}});
  // Only the last line matches, so a search that is not stopped has to cross the whole file.
  const Matcher matcher = compiled({"line 2999", false, false, false});
  std::atomic<bool> stop{false};
  const LineList file{content, index, nullptr, -1};
  EXPECT_EQ(find_line(file, matcher, 0, Direction::Forward, &stop), (LineSearch{2999}));
  // Once the flag is set, every search, forward and backward, with and without the view, and the
  // level search too, must return no line and report that it stopped.
  stop = true;
  for (const View* shown : {static_cast<const View*>(nullptr), &view}) {
    const LineList list{content, index, shown, -1};
    for (const Direction direction : {Direction::Forward, Direction::Backward}) {
      EXPECT_EQ(find_line(list, matcher, 1, direction, &stop), (LineSearch{std::nullopt, true}));
      EXPECT_EQ(find_level(list, LevelTest{}, 1, direction, &stop),
                (LineSearch{std::nullopt, true}));
    }
  }
}

// Regression guard: a file truncated under the map reads as zeros through pread and the
// map alike; a search must end, inside the list.
TEST(LineSearch, AFileTruncatedUnderTheMapIsSearchedAsZeros) {
  std::string content;
  for (int i = 0; i < 6000; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile file(content);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  const std::vector<NaiveLine> all = naive_lines(content);
  // The view holds every line of the file, so view runs cover the cut half as well.
  const View view = [&] {
    SpanList spans;
    for (const NaiveLine& line : all)
      spans.push_back({line.offset, static_cast<SpanLength>(line.text.size())});
    return test_support::view_of(content, spans);
  }();
  ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(content.size() / 2)), 0);
  const Matcher near_end = compiled({"line 5999", false, false, false});
  // A single NUL byte, which only the zeros read past the cut can contain.
  const Matcher zeros = compiled({std::string(1, '\0'), false, false, false});
  for (const View* shown : {static_cast<const View*>(nullptr), &view}) {
    for (const int fd : {-1, map.fd()}) {
      const LineList list{map.bytes(), index, shown, fd};
      EXPECT_EQ(find_line(list, near_end, 0, Direction::Forward, nullptr).found, std::nullopt);
      for (const Direction direction : {Direction::Forward, Direction::Backward}) {
        const auto found = find_line(list, zeros, 4000, direction, nullptr).found;
        // Finding nothing passes; a hit must be an index inside the list.
        EXPECT_LT(found.value_or(0), list.size());
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
