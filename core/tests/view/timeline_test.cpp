// The timeline against a walk of every line that reads each line's time: sorted and
// unsorted files, lines without a time, one line, one second, CR LF, stored views; files
// read exactly and sampled per block (above a million lines, and small ones with a lower
// limit), the bound of spread blocks, stopping, and a file cut under the map.
#include "quorvel/core/view/timeline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line_lists.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "references.hpp"
#include "test_files.hpp"

namespace quorvel {
namespace {

using test_support::naive_lines;
using test_support::NaiveLine;

constexpr Timestamp kStart = 1704448800;  // 2024-01-05 10:00:00

std::string iso(Timestamp time) {
  std::string text = format_utc(time);
  text[10] = 'T';
  return text + "Z";
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// The timeline by a walk of every line: each line at its own time, or at the last time
// before it, or in the first interval; the interval length found by bisection over "the
// fewest seconds whose intervals cover the span in at most `intervals`".
Timeline naive_timeline(std::string_view bytes, LogFormat format, const View* view,
                        std::uint32_t intervals) {
  const std::vector<NaiveLine> lines = naive_lines(bytes);
  std::vector<std::optional<Timestamp>> times;
  std::optional<Timestamp> last;
  Timeline t;
  t.from = std::numeric_limits<Timestamp>::max();
  t.to = std::numeric_limits<Timestamp>::min();
  for (LineNumber n = 0; n < lines.size(); ++n) {
    if (const auto time = line_timestamp(format, lines[n].text)) {
      if (last && *time < *last) {
        ++t.out_of_order;
        if (t.backwards.size() < 100) t.backwards.push_back({n, *time, *last});
      }
      last = time;
      t.from = std::min(t.from, *time);
      t.to = std::max(t.to, *time);
    }
    times.push_back(last);
  }
  const auto span = static_cast<std::uint64_t>(t.to - t.from) + 1;
  std::uint64_t low = 1, high = span;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (ceil_div(span, mid) <= intervals) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  t.seconds = low;
  const std::size_t count = ceil_div(span, t.seconds);
  auto slot = [&](std::optional<Timestamp> time) {
    return time ? static_cast<std::size_t>(static_cast<std::uint64_t>(*time - t.from) / t.seconds)
                : 0;
  };
  t.file.assign(count, 0);
  for (const auto& time : times) ++t.file.at(slot(time));
  if (!view) {
    t.view = t.file;
    return t;
  }
  t.view.assign(count, 0);
  LineNumber n = 0;
  const LineIndex index = LineIndex::build(bytes);
  for (const LineSpan& entry : test_support::spans_of(*view, {bytes, index})) {
    while (lines.at(n).offset != entry.offset) ++n;
    ++t.view.at(slot(times[n]));
  }
  return t;
}

void expect_same(const Timeline& got, const Timeline& want) {
  EXPECT_EQ(format_utc(got.from), format_utc(want.from));
  EXPECT_EQ(format_utc(got.to), format_utc(want.to));
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.file, want.file);
  EXPECT_EQ(got.view, want.view);
  EXPECT_EQ(got.out_of_order, want.out_of_order);
  EXPECT_EQ(got.backwards, want.backwards);
}

LineCount sum(const std::vector<LineCount>& counts) {
  LineCount total = 0;
  for (const LineCount n : counts) total += n;
  return total;
}

// A log whose time never goes backwards: steps of 0 to `max_step` seconds between stamped
// lines, and now and then a run of lines without a time, as a stack trace's.
struct Shape {
  unsigned max_step = 3;
  unsigned trace_per_mille = 40;  // stamped lines followed by 1 to 12 lines without a time
  bool crlf = false;
};

std::string sorted_log(std::mt19937_64& rng, std::size_t lines, Timestamp start,
                       const Shape& shape) {
  std::string text;
  Timestamp time = start;
  const char* end = shape.crlf ? "\r\n" : "\n";
  for (std::size_t i = 0; i < lines;) {
    text += iso(time) + " INFO " + std::to_string(i) + end;
    ++i;
    if (rng() % 1000 < shape.trace_per_mille) {
      for (std::size_t n = 1 + rng() % 12; n > 0 && i < lines; --n, ++i) {
        text += std::string("  at frame ") + end;
      }
    }
    time += static_cast<Timestamp>(rng() % (shape.max_step + 1));
  }
  return text;
}

// One file of ISO stamps: its bytes, index and the views checked over it.
struct Fixture {
  std::string bytes;
  LineIndex index;
  LogFormat format = LogFormat::Iso8601;
  std::vector<View> views;

  Fixture(std::mt19937_64& rng, std::string content)
      : bytes(std::move(content)), index(LineIndex::build(bytes)) {
    const std::vector<NaiveLine> lines = naive_lines(bytes);
    views.push_back(test_support::random_view(rng, bytes, lines, 0.1));
    views.push_back(test_support::random_view(rng, bytes, lines, 0.7));
    views.push_back(View{});
  }
  MappedLog log() const { return {bytes, index, format, -1}; }

  Timeline timeline(const TimelinePlan& plan, const View* view, std::uint32_t intervals) const {
    auto stamps = read_stamps(log(), plan, nullptr);
    EXPECT_TRUE(std::holds_alternative<FileStamps>(stamps));
    auto counted = count_timeline(std::get<FileStamps>(stamps), log(), view, intervals, nullptr);
    EXPECT_TRUE(std::holds_alternative<Timeline>(counted));
    return std::get<Timeline>(std::move(counted));
  }

  // Every interval count, with no view and each view, against the walk of every line.
  void check(const TimelinePlan& plan, const std::vector<std::uint32_t>& counts) const {
    for (const std::uint32_t intervals : counts) {
      SCOPED_TRACE("intervals " + std::to_string(intervals));
      expect_same(timeline(plan, nullptr, intervals),
                  naive_timeline(bytes, format, nullptr, intervals));
      for (const View& view : views) {
        SCOPED_TRACE("view of " + std::to_string(view.size()) + " lines");
        expect_same(timeline(plan, &view, intervals),
                    naive_timeline(bytes, format, &view, intervals));
      }
    }
  }
};

const std::vector<std::uint32_t> kIntervals = {1, 2, 7, 400, 100'000};
constexpr TimelinePlan kSampled{.exact_lines = 0};  // every file sampled per block

TEST(Timeline, SmallFixtureByHand) {
  const std::string bytes =
      "preamble without a time\n"
      "2024-01-05T10:00:00Z a\n"
      "  trace line\n"
      "2024-01-05T10:00:09Z b\n"
      "2024-01-05T10:00:10Z c";
  const LineIndex index = LineIndex::build(bytes);
  const MappedLog log{bytes, index, LogFormat::Iso8601, -1};
  auto stamps = std::get<FileStamps>(read_stamps(log, {}, nullptr));
  const View view = test_support::view_of(bytes, {{24, 22}, {60, 22}});  // lines 1 and 3
  struct Case {
    std::uint32_t intervals;
    std::uint64_t seconds;
    std::vector<LineCount> file, view;
  };
  const Case cases[] = {
      {1, 11, {5}, {2}},
      {2, 6, {3, 2}, {1, 1}},  // [10:00:00, 10:00:06) and [10:00:06, 10:00:12)
      {4, 3, {3, 0, 0, 2}, {1, 0, 0, 1}},
      {11, 1, {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {100'000, 1, {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervals);
    const auto got = std::get<Timeline>(count_timeline(stamps, log, &view, c.intervals, nullptr));
    EXPECT_EQ(format_utc(got.from), "2024-01-05 10:00:00");
    EXPECT_EQ(format_utc(got.to), "2024-01-05 10:00:10");
    EXPECT_EQ(got.seconds, c.seconds);
    EXPECT_EQ(got.file, c.file);
    EXPECT_EQ(got.view, c.view);
    const auto whole =
        std::get<Timeline>(count_timeline(stamps, log, nullptr, c.intervals, nullptr));
    EXPECT_EQ(whole.view, c.file);
    expect_same(got, naive_timeline(bytes, LogFormat::Iso8601, &view, c.intervals));
  }
}

TEST(Timeline, CountsAsAWalkOfEveryLine) {
  std::mt19937_64 rng(11);
  std::vector<std::pair<std::string, std::string>> files;
  for (int round = 0; round < 4; ++round) {
    Shape shape;
    shape.max_step = round == 0 ? 0 : 1u << (2 * round);
    shape.crlf = round == 2;
    files.emplace_back("sorted " + std::to_string(round),
                       sorted_log(rng, 3000 + rng() % 3000, kStart, shape));
  }
  // Three sorted runs joined: time goes backwards at two joins.
  files.emplace_back("three runs", sorted_log(rng, 2500, kStart + 86'400, {}) +
                                       sorted_log(rng, 2000, kStart, {}) +
                                       sorted_log(rng, 1800, kStart + 40'000, {}));
  // Before 1970 too, where a time of 0 would be after the first.
  files.emplace_back("unstamped start",
                     std::string(1500, '\n') + "no time\n\n" +
                         sorted_log(rng, 2000, -5'000'000, {.trace_per_mille = 300}));
  files.emplace_back("one line", iso(kStart) + " only");
  files.emplace_back("one second", sorted_log(rng, 2100, kStart, {.max_step = 0}));
  files.emplace_back("CR LF", sorted_log(rng, 2100, kStart, {.crlf = true}));
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const Fixture fixture(rng, content);
    fixture.check({}, kIntervals);
  }
}

// Sampled stamps still count a file whose time never goes backwards exactly: only blocks
// whose first and last stamps straddle an interval's edge hold lines of two intervals.
TEST(Timeline, SampledBlocksCountSortedFilesExactly) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Shape shape;
    shape.max_step = round * 5;
    shape.trace_per_mille = round == 3 ? 600 : 40;  // blocks that begin without a time
    shape.crlf = round == 1;
    const Fixture fixture(rng, std::string(round == 2 ? 2000 : 0, '\n') +
                                   sorted_log(rng, 4000 + rng() % 4000, kStart, shape));
    fixture.check(kSampled, kIntervals);
  }
}

// Past the limit of walked blocks, each interval is within the lines of the blocks at its
// two edges, and each series still adds up exactly.
void expect_within_bound(const Timeline& got, const Timeline& want, LineCount lines,
                         LineCount view_lines) {
  ASSERT_EQ(got.from, want.from);
  ASSERT_EQ(got.to, want.to);
  ASSERT_EQ(got.seconds, want.seconds);
  ASSERT_EQ(got.file.size(), want.file.size());
  ASSERT_EQ(got.view.size(), want.view.size());
  EXPECT_EQ(sum(got.file), lines);
  EXPECT_EQ(sum(got.view), view_lines);
  for (std::size_t k = 0; k < want.file.size(); ++k) {
    const auto off = [](LineCount a, LineCount b) { return a > b ? a - b : b - a; };
    EXPECT_LE(off(got.file[k], want.file[k]), 2 * kLinesPerBlock) << k;
    EXPECT_LE(off(got.view[k], want.view[k]), 2 * kLinesPerBlock) << k;
  }
}

TEST(Timeline, SpreadBlocksStayWithinTheirBound) {
  std::mt19937_64 rng(13);
  const Fixture fixture(rng, sorted_log(rng, 40'000, kStart, {.max_step = 6}));
  for (const std::uint32_t intervals : {2u, 50u, 3000u, 100'000u}) {
    SCOPED_TRACE(intervals);
    for (const View* view : {static_cast<const View*>(nullptr), &fixture.views[0]}) {
      const Timeline want = naive_timeline(fixture.bytes, fixture.format, view, intervals);
      expect_within_bound(fixture.timeline({.exact_lines = 0, .walked_blocks = 0}, view, intervals),
                          want, fixture.index.line_count(),
                          view ? view->size() : fixture.index.line_count());
    }
  }
}

// Above 1,048,576 lines the stamps are sampled by default: a sorted file is still exact,
// spread blocks stay within their bound.
TEST(Timeline, AFileAboveTheExactLimitIsSampled) {
  std::mt19937_64 rng(14);
  // Short lines, so the file stays small under the sanitizers.
  std::string bytes;
  Timestamp time = kStart;
  for (LineCount i = 0; i < kExactTimelineLines + 30'000; ++i) {
    if (rng() % 10 == 0) {
      bytes += "-\n";
    } else {
      bytes += iso(time) + "\n";
      time += static_cast<Timestamp>(rng() % 2);
    }
  }
  const Fixture fixture(rng, std::move(bytes));
  ASSERT_GT(fixture.index.line_count(), kExactTimelineLines);
  const View& view = fixture.views[0];
  const auto stamps = std::get<FileStamps>(read_stamps(fixture.log(), {}, nullptr));
  EXPECT_FALSE(stamps.exact());
  const Timeline want = naive_timeline(fixture.bytes, fixture.format, &view, 400);
  expect_same(std::get<Timeline>(count_timeline(stamps, fixture.log(), &view, 400, nullptr)), want);
  expect_within_bound(fixture.timeline({.walked_blocks = 0}, &view, 400), want,
                      fixture.index.line_count(), view.size());
}

TEST(Timeline, SampledStampsOfAnUnsortedFileStillAddUp) {
  std::mt19937_64 rng(15);
  const std::string bytes = sorted_log(rng, 5000, kStart + 86'400, {}) +
                            sorted_log(rng, 6000, kStart, {}) +
                            sorted_log(rng, 4000, kStart + 40'000, {});
  const Fixture fixture(rng, bytes);
  const Timeline exact = naive_timeline(bytes, fixture.format, nullptr, 400);
  for (const View& view : fixture.views) {
    const Timeline got = fixture.timeline(kSampled, &view, 400);
    EXPECT_EQ(sum(got.file), fixture.index.line_count());
    EXPECT_EQ(sum(got.view), view.size());
    EXPECT_GE(got.from, exact.from);
    EXPECT_LE(got.to, exact.to);
    // Counted between the stamps read: each step listed is a real line at that time.
    EXPECT_GE(got.out_of_order, 1u);
    EXPECT_LE(got.out_of_order, exact.out_of_order);
    const std::vector<NaiveLine> lines = naive_lines(bytes);
    for (const BackwardStep& step : got.backwards) {
      EXPECT_EQ(line_timestamp(fixture.format, lines.at(step.line).text), step.time);
      EXPECT_LT(step.time, step.before);
    }
  }
}

TEST(Timeline, ListsTheFirstHundredPlacesWhereTimeGoesBack) {
  std::string bytes = iso(kStart + 5) + " a\n" + iso(kStart + 3) + " b\n  trace\n" +
                      iso(kStart + 4) + " c\n" + iso(kStart + 1) + " d\n";
  for (int i = 0; i < 300; ++i) bytes += iso(kStart + 10 + i % 2) + "\n";
  const LineIndex index = LineIndex::build(bytes);
  const MappedLog log{bytes, index, LogFormat::Iso8601, -1};
  const auto stamps = std::get<FileStamps>(read_stamps(log, {}, nullptr));
  EXPECT_EQ(stamps.out_of_order(), 2u + 149u);
  ASSERT_EQ(stamps.backwards().size(), 100u);
  EXPECT_EQ(stamps.backwards()[0], (BackwardStep{1, kStart + 3, kStart + 5}));
  EXPECT_EQ(stamps.backwards()[1], (BackwardStep{4, kStart + 1, kStart + 4}));
  EXPECT_EQ(stamps.backwards()[2], (BackwardStep{7, kStart + 10, kStart + 11}));
  EXPECT_EQ(stamps.backwards()[99], (BackwardStep{201, kStart + 10, kStart + 11}));
}

// Regression: stamps of -1e300 and 1e300 made one interval's length overflow to 0 and the
// count divide by it (SIGFPE); with two intervals the timeline spanned 2^64 seconds. Such
// readings are no time, and the widest span left is cut as the walk of every line cuts it.
TEST(Timeline, ReadingsBeyondTheCalendarAreNoTime) {
  const std::string absurd = "{\"ts\":-1e300}\n{\"ts\":1e300}\n";
  const std::string around = absurd + "{\"ts\":1700000000}\n" + absurd;
  for (const TimelinePlan& plan : {TimelinePlan{}, kSampled}) {
    const LineIndex absurd_index = LineIndex::build(absurd);
    EXPECT_EQ(std::get<TimelineError>(
                  read_stamps({absurd, absurd_index, LogFormat::JsonLines, -1}, plan, nullptr)),
              TimelineError::NoStamps);
    const LineIndex index = LineIndex::build(around);
    const MappedLog log{around, index, LogFormat::JsonLines, -1};
    const auto stamps = std::get<FileStamps>(read_stamps(log, plan, nullptr));
    for (const std::uint32_t intervals : kIntervals) {
      const auto got = std::get<Timeline>(count_timeline(stamps, log, nullptr, intervals, nullptr));
      EXPECT_EQ(format_utc(got.from), "2023-11-14 22:13:20");
      EXPECT_EQ(format_utc(got.to), "2023-11-14 22:13:20");
      EXPECT_EQ(got.file, std::vector<LineCount>{5});
    }
  }
  std::mt19937_64 rng(19);
  const Fixture widest(rng, "0000-01-01T00:00:00+99:99 first\nno time\n" + iso(kStart) +
                                " x\n5000-06-01T12:00:00Z\n9999-12-31T23:59:60-99:99 last\n");
  widest.check({}, kIntervals);
  widest.check(kSampled, kIntervals);
}

// The length of an interval and their number over any span of 64-bit times, even one no
// reading of a line can make.
TEST(Timeline, SplitSpanCutsAnySpanWithoutOverflow) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t span;
    std::uint32_t intervals;
    IntervalSplit expected;
  };
  const Case cases[] = {
      {0, 1, {1, 1}},
      {0, 100'000, {1, 1}},
      {9, 5, {2, 5}},          // 10 seconds in 5 intervals of 2
      {9, 3, {4, 3}},          // 10 seconds need 3 intervals of 4
      {10, 5, {3, 4}},         // 11 seconds: 3 each, and 4 intervals suffice
      {9, 0, {10, 1}},         // no interval asked for counts as one
      {kMost, 1, {kMost, 1}},  // 2^64 seconds in one: as long as an interval can be
      {kMost, 2, {std::uint64_t{1} << 63, 2}},
      {kMost - 1, 1, {kMost, 1}},
      {kMost, 100'000, {kMost / 100'000 + 1, 100'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_span(c.span, c.intervals), c.expected) << c.span << " in " << c.intervals;
  }
}

TEST(Timeline, FailsWithoutStampsOrWhenStopped) {
  const std::string plain = "no time here\nnor here\n";
  const LineIndex plain_index = LineIndex::build(plain);
  for (const LogFormat format : {LogFormat::Unknown, LogFormat::Iso8601}) {
    const auto read = read_stamps({plain, plain_index, format, -1}, {}, nullptr);
    EXPECT_EQ(std::get<TimelineError>(read), TimelineError::NoStamps);
  }

  std::mt19937_64 rng(16);
  const Fixture fixture(rng, sorted_log(rng, 3000, kStart, {}));
  const std::atomic<bool> stop{true};
  for (const TimelinePlan& plan : {TimelinePlan{}, kSampled}) {
    EXPECT_EQ(std::get<TimelineError>(read_stamps(fixture.log(), plan, &stop)),
              TimelineError::Stopped);
    const auto stamps = std::get<FileStamps>(read_stamps(fixture.log(), plan, nullptr));
    EXPECT_EQ(std::get<TimelineError>(count_timeline(stamps, fixture.log(), nullptr, 9, &stop)),
              TimelineError::Stopped);
  }
  // A stopped read keeps nothing: the next call reads the stamps whole.
  StampCache cache;
  EXPECT_EQ(std::get<TimelineError>(timeline(fixture.log(), nullptr, 9, cache, &stop)),
            TimelineError::Stopped);
  expect_same(std::get<Timeline>(timeline(fixture.log(), nullptr, 9, cache, nullptr)),
              naive_timeline(fixture.bytes, fixture.format, nullptr, 9));
}

TEST(Timeline, OneCacheServesReadersOnManyThreads) {
  std::mt19937_64 rng(17);
  const Fixture fixture(rng, sorted_log(rng, 5000, kStart, {}));
  StampCache cache;
  std::vector<const FileStamps*> seen(4);
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      readers.emplace_back(
          [&, i] { seen[i] = std::get<const FileStamps*>(cache.stamps(fixture.log(), nullptr)); });
    }
  }
  for (const FileStamps* stamps : seen) EXPECT_EQ(stamps, seen[0]);
}

// Regression guard: a file cut under the map reads as zeros, which hold fewer lines than
// the index counted; every line is still counted once.
TEST(Timeline, AFileCutUnderTheMapStillAddsUp) {
  std::mt19937_64 rng(18);
  const std::string content = sorted_log(rng, 6000, kStart, {.max_step = 9});
  for (const TimelinePlan& plan : {TimelinePlan{}, kSampled, TimelinePlan{0, 0}}) {
    test_support::TempFile file(content);
    FileMap map = std::move(std::get<FileMap>(FileMap::open(file.path())));
    const LineIndex index = LineIndex::build_from_fd(map.fd(), map.bytes());
    const View view = test_support::random_view(rng, content, naive_lines(content), 0.3);
    const MappedLog log{map.bytes(), index, LogFormat::Iso8601, map.fd()};
    ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(content.size() / 3)), 0);
    StampCache cache(plan);
    const auto got = std::get<Timeline>(timeline(log, &view, 5000, cache, nullptr));
    EXPECT_EQ(sum(got.file), index.line_count());
    EXPECT_EQ(sum(got.view), view.size());
  }
}

}  // namespace
}  // namespace quorvel
