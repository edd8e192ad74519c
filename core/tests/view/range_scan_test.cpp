// The range scan of files whose times do not ascend, against a reference that gives every
// line its own time one by one and tests the rules on it alone: small fixtures of joined
// node logs with lines without a time, ranges at their edges, large random ones over many
// blocks, read through the descriptor and in the map; progress and stop.
#include "quorvel/core/view/range_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "references.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel {
namespace {

const Timestamp kBase = civil_to_epoch(2015, 7, 30, 10, 0, 0);

struct Log {
  std::string bytes;
  std::vector<ByteOffset> starts;
  std::vector<std::optional<Timestamp>> stamps;
  LineIndex index;

  // A line stamped `ts` seconds after kBase, or a line without a time.
  void add(std::optional<Timestamp> ts, const std::string& text, bool crlf = false) {
    starts.push_back(bytes.size());
    stamps.push_back(ts ? std::optional(kBase + *ts) : std::nullopt);
    std::string line = "    at " + text;
    if (ts) {
      line = format_utc(kBase + *ts) + " " + text;
      line[10] = 'T';
    }
    bytes += line + (crlf ? "\r\n" : "\n");
  }
  void finish() { index = LineIndex::build(bytes); }
  MappedLog mapped(int fd = -1) const { return {bytes, index, LogFormat::Iso8601, fd}; }

  // Each line's own time, worked out line by line: its stamp, else the one before it, else
  // (before the first stamp) the earliest of the file.
  std::vector<Timestamp> own_times() const {
    Timestamp earliest = std::numeric_limits<Timestamp>::max();
    for (const auto& ts : stamps) {
      if (ts) earliest = std::min(earliest, *ts);
    }
    std::vector<Timestamp> times;
    std::optional<Timestamp> last;
    for (const auto& ts : stamps) {
      if (ts) last = ts;
      times.push_back(last.value_or(earliest));
    }
    return times;
  }

  // The reference: the lines the rules keep, each tested alone, whose own time is in range.
  SpanList expected(const TimeRange& range, const Matcher& matcher) const {
    SpanList kept;
    test_support::filter_each_line(bytes, 0, matcher, kept);
    std::map<ByteOffset, std::size_t> line_at;
    for (std::size_t i = 0; i < starts.size(); ++i) line_at[starts[i]] = i;
    const bool timed = std::any_of(stamps.begin(), stamps.end(), [](auto& ts) { return ts; });
    const std::vector<Timestamp> times = own_times();
    std::erase_if(kept, [&](const LineSpan& span) {
      const Timestamp t = times[line_at.at(span.offset)];
      return !timed || (range.from && t < *range.from) || (range.to && t > *range.to);
    });
    return kept;
  }
};

Matcher compiled(std::vector<RuleIn> rules) {
  return std::get<Matcher>(Matcher::compile(rules));
}

SpanList scanned(const Log& log, const TimeRange& range, const Matcher& matcher, int fd = -1) {
  const ViewResult result = scan_range(log.mapped(fd), range, matcher);
  return test_support::spans_of(std::get<View>(result), {log.bytes, log.index});
}

// Three nodes' logs one after another, each going back in time at its start, with lines
// without a time at the start of the file, at the joins and at the end.
Log joined_nodes() {
  Log log;
  log.add(std::nullopt, "banner of node 1");
  for (const Timestamp node_start : {100, 0, 50}) {
    for (Timestamp s = 0; s < 100; s += 10) {
      log.add(node_start + s, s % 20 ? "INFO tick" : "WARN slow");
      if (s == 30) log.add(std::nullopt, "trace under the warning", true);
    }
    log.add(std::nullopt, "node ends");
  }
  log.finish();
  return log;
}

TEST(RangeScan, JoinedNodeLogsKeepEveryLineWhoseOwnTimeIsInRange) {
  const Log log = joined_nodes();
  const Timestamp earliest = kBase;  // node 2's first line
  struct Case {
    const char* what;
    TimeRange range;
    std::vector<RuleIn> rules;
  };
  const Case cases[] = {
      {"a range met by all three nodes", {kBase + 60, kBase + 110}, {}},
      {"bounds on lines' own times", {kBase + 50, kBase + 50}, {}},
      {"only From", {kBase + 150, std::nullopt}, {}},
      {"only To", {std::nullopt, kBase + 5}, {}},
      {"the earliest time takes the banner in", {earliest, earliest}, {}},
      {"a second after the earliest leaves it out", {earliest + 1, kBase + 300}, {}},
      {"nothing in range", {kBase + 1000, kBase + 2000}, {}},
      {"the whole span", {kBase - 10, kBase + 1000}, {}},
      {"rules and range together", {kBase + 20, kBase + 130}, {{"WARN", false, false, false}}},
      {"an exclude rule", {kBase + 20, kBase + 130}, {{"tick", true, false, false}}},
      {"untimed lines follow the time before them",
       {kBase + 30, kBase + 39},
       {{"trace", false, false, true}}},
  };
  for (const Case& c : cases) {
    const Matcher matcher = compiled(c.rules);
    const SpanList expected = log.expected(c.range, matcher);
    EXPECT_EQ(scanned(log, c.range, matcher), expected) << c.what;
  }
  // The first case counted by hand: node 1 at 100 and 110; node 2 from 60 to 90 and the
  // line closing it; node 3 from 60 to 110 and the trace under its line at 80.
  EXPECT_EQ(scanned(log, {kBase + 60, kBase + 110}, compiled({})).size(), 2u + 5u + 7u);
}

TEST(RangeScan, FilesWithoutTimesOrLinesGiveNothing) {
  Log none;
  none.add(std::nullopt, "a");
  none.add(std::nullopt, "b");
  none.finish();
  Log empty;
  empty.finish();
  for (const Log* log : {&none, &empty}) {
    EXPECT_TRUE(scanned(*log, {kBase, kBase + 10}, compiled({})).empty());
    EXPECT_TRUE(scanned(*log, {std::nullopt, std::nullopt}, compiled({})).empty());
  }
}

// Over many blocks, the join carries each block's last time to the untimed lines that open
// the next and the file's earliest time to the lines before its first.
TEST(RangeScan, RandomUnsortedLogsOverManyBlocksAgreeWithTheReference) {
  std::mt19937_64 rng(2207);
  const char* const kRules[] = {"", "WARN", "tick"};
  for (int round = 0; round < 12; ++round) {
    Log log;
    const std::size_t lines = round < 4 ? rng() % 40 + 1 : rng() % 9000 + 2000;
    const std::size_t head = rng() % 3 == 0 ? rng() % 2500 : 0;  // no time until then
    Timestamp t = static_cast<Timestamp>(rng() % 500);
    for (std::size_t i = 0; i < lines; ++i) {
      if (i < head || rng() % 4 == 0) {
        log.add(std::nullopt, "continuation", rng() % 5 == 0);
        continue;
      }
      if (rng() % 700 == 0) t -= static_cast<Timestamp>(rng() % 400);  // a node joined on
      t += static_cast<Timestamp>(rng() % 3);
      log.add(t, rng() % 3 ? "INFO tick" : "WARN slow");
    }
    log.finish();
    test_support::TempFile file(log.bytes);
    auto opened = FileMap::open(file.path());
    const FileMap& map = std::get<FileMap>(opened);
    for (int probe = 0; probe < 5; ++probe) {
      const Timestamp from = kBase - 450 + static_cast<Timestamp>(rng() % 3000);
      TimeRange range{from, from + static_cast<Timestamp>(rng() % 1200)};
      if (probe == 3) range.from.reset();
      if (probe == 4) range.to.reset();
      const std::string pattern = kRules[rng() % 3];
      const Matcher matcher =
          compiled(pattern.empty() ? std::vector<RuleIn>{}
                                   : std::vector<RuleIn>{{pattern, rng() % 2 == 0, false, false}});
      const SpanList expected = log.expected(range, matcher);
      SCOPED_TRACE(::testing::Message() << "round " << round << " probe " << probe);
      ASSERT_EQ(scanned(log, range, matcher), expected);
      ASSERT_EQ(scanned(log, range, matcher, map.fd()), expected);
    }
  }
}

TEST(RangeScan, CountsTheWholeFileOnceAndStopsWhenTold) {
  Log log;
  for (int i = 0; i < 20000; ++i) log.add((i * 37) % 5000, "INFO tick");
  log.finish();
  ASSERT_GT(log.index.block_count(), 8u);
  const TimeRange range{kBase + 100, kBase + 200};
  const Matcher matcher = compiled({});
  for (const bool stop : {false, true}) {
    std::atomic<bool> stop_flag{false};
    std::atomic<ByteCount> done{0};
    ViewResult result;
    {
      test_support::OnEachPiece hook([&](int piece) {
        if (stop && piece == 2) stop_flag = true;
      });
      result = scan_range(log.mapped(), range, matcher, {&stop_flag, &done});
    }
    if (stop) {
      EXPECT_TRUE(std::holds_alternative<Stopped>(result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<View>(result));
    EXPECT_EQ(test_support::spans_of(std::get<View>(result), {log.bytes, log.index}),
              log.expected(range, matcher));
    EXPECT_EQ(done.load(), log.bytes.size());
  }
}

}  // namespace
}  // namespace quorvel
