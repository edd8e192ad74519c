// Time windows and filters: the binary search over checkpoints against a naive scan of
// ascending files, the block-searching filter against testing every line, and views too
// large for the memory there is.
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/view/block_filter.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/parallel_blocks.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/view/detail/view_memory.hpp"
#include "references.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel {
namespace {

const Timestamp kBase = civil_to_epoch(2024, 1, 5, 10, 0, 0);

std::string stamp(Timestamp ts) {
  std::string text = format_utc(ts);
  text[10] = 'T';
  return text + "Z";
}

struct Log {
  std::string bytes;
  std::vector<ByteOffset> starts;                // first byte of each line
  std::vector<std::optional<Timestamp>> stamps;  // each line's timestamp
  LineIndex index;

  void add(std::optional<Timestamp> ts, const std::string& text, bool crlf = false) {
    starts.push_back(bytes.size());
    stamps.push_back(ts);
    bytes += (ts ? stamp(*ts) + " " : std::string("    at ")) + text + (crlf ? "\r\n" : "\n");
  }
  void finish() { index = LineIndex::build(bytes); }
  MappedLog mapped() const { return {bytes, index, LogFormat::Iso8601, -1}; }

  // For ascending stamps: from the first line stamped >= from ...
  ByteOffset naive_start(Timestamp from) const {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (stamps[i] && *stamps[i] >= from) return starts[i];
    }
    return bytes.size();
  }
  // ... to just before the first line stamped > to; nothing when no line is stamped.
  ByteOffset naive_end(Timestamp to) const {
    bool any = false;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (!stamps[i]) continue;
      any = true;
      if (*stamps[i] > to) return starts[i];
    }
    return any ? bytes.size() : 0;
  }
};

// Ascending stamps, runs of equal seconds, unstamped continuation lines anywhere
// (also first and last).
Log random_ascending_log(std::mt19937_64& rng, std::size_t lines) {
  Log log;
  Timestamp ts = kBase;
  for (std::size_t i = 0; i < lines; ++i) {
    if (rng() % 5 == 0) {
      log.add(std::nullopt, "continuation " + std::to_string(i));
    } else {
      ts += static_cast<Timestamp>(rng() % 3);
      log.add(ts, "event " + std::to_string(i), rng() % 7 == 0);
    }
  }
  log.finish();
  return log;
}

TEST(TimeWindow, BinarySearchAgreesWithNaiveScan) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 60; ++round) {
    const std::size_t lines = round < 20 ? rng() % 40 + 1 : rng() % 6000 + 1;
    const Log log = random_ascending_log(rng, lines);
    const MappedLog mapped = log.mapped();
    for (int probe = 0; probe < 40; ++probe) {
      const Timestamp t = kBase - 5 + static_cast<Timestamp>(rng() % (lines + 10));
      SCOPED_TRACE(::testing::Message() << "lines " << lines << " t " << t - kBase);
      ASSERT_EQ(find_start(mapped, t), log.naive_start(t));
      ASSERT_EQ(find_end(mapped, t), log.naive_end(t));
    }
  }
}

TEST(TimeWindow, EdgeCases) {
  Log log;
  log.add(std::nullopt, "banner before any stamp");
  log.add(kBase, "first");
  log.add(kBase + 10, "entry at ten");
  log.add(std::nullopt, "its stack trace");
  log.add(std::nullopt, "more of it");
  log.add(kBase + 20, "last");
  log.finish();
  const MappedLog mapped = log.mapped();
  struct Case {
    const char* what;
    Timestamp from, to;
    std::size_t first_line, end_line;  // window = lines [first_line, end_line)
  };
  const Case cases[] = {
      {"bounds are inclusive", kBase, kBase + 20, 1, 6},
      {"an entry stamped exactly To keeps its continuation lines", kBase, kBase + 10, 1, 5},
      {"From after the last stamp is empty", kBase + 21, kBase + 30, 6, 6},
      {"To before the first stamp holds the leading unstamped lines", kBase - 100, kBase - 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteOffset start = find_start(mapped, c.from);
    const ByteOffset end = find_end(mapped, c.to);
    auto line_at = [&](ByteOffset offset) {
      std::size_t i = 0;
      while (i < log.starts.size() && log.starts[i] < offset) ++i;
      return i;
    };
    EXPECT_EQ(line_at(start), c.first_line);
    EXPECT_EQ(line_at(std::max(start, end)), c.end_line);
  }
  // Only To, before every stamp: the unstamped lines that open the file.
  EXPECT_EQ(find_end(mapped, kBase - 1), log.starts[1]);
}

// Rules drawn from a small alphabet so that hits, near-misses, CRs and line-crossing
// patterns are all common.
std::vector<RuleIn> random_rules(std::mt19937_64& rng) {
  static const char* const kPieces[] = {"ab",   "b",      "ERROR",  "error", "a.b", "x\r", "",
                                        "b\na", "(a|b)c", "[ab]+c", "c$",    "^a",  "é",   "\xFF"};
  std::vector<RuleIn> rules;
  const std::size_t count = rng() % 4;
  for (std::size_t i = 0; i < count; ++i) {
    RuleIn rule;
    rule.pattern = kPieces[rng() % std::size(kPieces)];
    rule.exclude = rng() % 3 == 0;
    rule.regex = rng() % 2 == 0;
    rule.ignore_case = rng() % 3 == 0;
    rules.push_back(rule);
  }
  return rules;
}

std::string random_text(std::mt19937_64& rng, std::size_t size) {
  static const char kAlphabet[] = "abcABCxE\r\n\n éR\xFF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return text;
}

TEST(Filter, SearchingBlocksKeepsExactlyTheLinesTestedOneByOne) {
  std::mt19937_64 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, rng() % 300);
    const auto compiled = Matcher::compile(random_rules(rng));
    if (!std::holds_alternative<Matcher>(compiled)) continue;
    const Matcher& matcher = std::get<Matcher>(compiled);
    SpanList by_search, by_line;
    filter_buffer(text, 7, matcher, by_search);
    test_support::filter_each_line(text, 7, matcher, by_line);
    ASSERT_EQ(by_search, by_line) << "round " << round;
  }
}

TEST(Filter, ParallelBlocksEqualOneSequentialPass) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 6; ++round) {
    std::string text = random_text(rng, 200'000 + rng() % 100'000);
    test_support::TempFile file(text);
    auto opened = FileMap::open(file.path());
    const FileMap& map = std::get<FileMap>(opened);
    const LineIndex index = LineIndex::build(map.bytes());
    for (int r = 0; r < 5; ++r) {
      const auto compiled = Matcher::compile(random_rules(rng));
      if (!std::holds_alternative<Matcher>(compiled)) continue;
      const Matcher& matcher = std::get<Matcher>(compiled);
      SpanList sequential;
      test_support::filter_each_line(map.bytes(), 0, matcher, sequential);
      for (int fd : {-1, map.fd()}) {
        EXPECT_EQ(
            std::get<View>(filter_blocks({map.bytes(), index, LogFormat::Unknown, fd}, matcher)),
            test_support::view_of(map.bytes(), sequential));
      }
    }
  }
}

// A From/To window filtered on every core keeps exactly the lines the one-core walk keeps:
// windows found by time over logs with CR LF ends and unstamped lines at their edges, and
// windows cut at any line, through reads and in the map.
TEST(Filter, RangesOnEveryCoreEqualTheOneCoreWalk) {
  std::mt19937_64 rng(4242);
  for (int round = 0; round < 40; ++round) {
    const std::size_t lines = round < 10 ? rng() % 30 + 1 : rng() % 20000 + 1000;
    const Log log = random_ascending_log(rng, lines);
    test_support::TempFile file(log.bytes);
    auto opened = FileMap::open(file.path());
    const FileMap& map = std::get<FileMap>(opened);
    for (int probe = 0; probe < 6; ++probe) {
      const auto compiled = Matcher::compile(random_rules(rng));
      if (!std::holds_alternative<Matcher>(compiled)) continue;
      const Matcher& matcher = std::get<Matcher>(compiled);
      const Timestamp from = kBase - 2 + static_cast<Timestamp>(rng() % (lines + 4));
      const Timestamp to = from + static_cast<Timestamp>(rng() % (lines / 2 + 3));
      std::pair<ByteOffset, ByteOffset> window = range_window(log.mapped(), {from, to});
      if (probe % 2) {  // any two line starts
        window = std::minmax(log.starts[rng() % lines], log.starts[rng() % lines]);
      }
      const auto [start, end] = window;
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << " [" << start << ", " << end << ")");
      const View walked = std::get<View>(filter_window(log.mapped(), start, end, matcher));
      for (const int fd : {-1, map.fd()}) {
        const MappedLog mapped{map.bytes(), log.index, LogFormat::Iso8601, fd};
        ASSERT_EQ(std::get<View>(filter_range(mapped, start, end, matcher)), walked);
      }
    }
  }
}

TEST(Filter, WindowWithoutRulesKeepsEveryLineAndDropsCr) {
  const std::string text = "a\r\nbb\r\n\r\nc";
  const LineIndex index = LineIndex::build(text);
  const auto compiled = Matcher::compile({});
  const View view = std::get<View>(filter_window({text, index, LogFormat::Iso8601, -1}, 0,
                                                 text.size(), std::get<Matcher>(compiled)));
  EXPECT_EQ(test_support::spans_of(view, {text, index}),
            (SpanList{{0, 1}, {3, 2}, {7, 0}, {9, 1}}));
}

// Each filter counts every byte of the range it scans once, so that progress ends at that
// range's size, and a stop part-way leaves no view.
TEST(Filter, AControlledFilterCountsTheRangeOnceAndStopsWhenTold) {
  std::mt19937_64 rng(5);
  test_support::TempFile file(random_text(rng, 400'000));
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  ASSERT_GT(index.block_count(), 8u);
  const Matcher matcher = std::get<Matcher>(Matcher::compile({{"a", false, false, false}}));
  const MappedLog by_reads{map.bytes(), index, LogFormat::Unknown, map.fd()};
  const MappedLog in_map{map.bytes(), index, LogFormat::Unknown, -1};
  const ByteOffset from = index.checkpoints()[2], to = index.checkpoints()[7];
  const ByteOffset inside = map.bytes().find('\n', from + 5) + 1;  // a line inside a block
  struct Case {
    const char* what;
    ByteCount range;
    std::function<ViewResult(const WorkControl&)> compute;
  };
  const Case cases[] = {
      {"parallel, read", map.size(),
       [&](const WorkControl& c) { return filter_blocks(by_reads, matcher, c); }},
      {"parallel, in the map", map.size(),
       [&](const WorkControl& c) { return filter_blocks(in_map, matcher, c); }},
      {"window, whole file", map.size(),
       [&](const WorkControl& c) { return filter_window(in_map, 0, map.size(), matcher, c); }},
      {"window, part", to - from,
       [&](const WorkControl& c) { return filter_window(in_map, from, to, matcher, c); }},
      {"parallel range, read", to - inside,
       [&](const WorkControl& c) { return filter_range(by_reads, inside, to, matcher, c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const View expected = std::get<View>(c.compute({}));
    for (const bool stop : {false, true}) {
      std::atomic<bool> stop_flag{false};
      std::atomic<ByteCount> done{0};
      std::vector<ByteCount> seen;  // the count at each piece
      ViewResult result;
      {
        test_support::OnEachPiece hook([&](int piece) {
          seen.push_back(done.load());
          if (stop && piece == 2) stop_flag = true;
        });
        result = c.compute({&stop_flag, &done});
      }
      if (stop) {
        EXPECT_TRUE(std::holds_alternative<Stopped>(result));
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<View>(result));
      EXPECT_EQ(std::get<View>(result), expected);
      EXPECT_EQ(done.load(), c.range);
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
  }
}

// Sets the memory a view may take, for one scope.
class ViewMemoryLimit {
 public:
  explicit ViewMemoryLimit(ByteCount bytes) { detail::set_view_memory_limit(bytes); }
  ~ViewMemoryLimit() { detail::set_view_memory_limit(0); }
  ViewMemoryLimit(const ViewMemoryLimit&) = delete;
  ViewMemoryLimit& operator=(const ViewMemoryLimit&) = delete;
};

Matcher compiled(std::vector<RuleIn> rules) {
  return std::get<Matcher>(Matcher::compile(rules));
}

// Regression: a view of more lines than memory could hold grew until the kernel killed
// the process. Every way of computing one fails instead, with about what it needed. Lines
// that follow one another cost next to nothing, so only scattered ones reach a limit.
TEST(ViewMemory, AViewBeyondTheLimitFails) {
  const LineCount kept = 200'000;  // every other line, each a run of its own
  std::string text;
  for (LineCount i = 0; i < kept; ++i) text += "x\n\n";
  test_support::TempFile file(text);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  const Matcher every_other = compiled({{"x", false, false, false}});
  const MappedLog by_reads{map.bytes(), index, LogFormat::Unknown, map.fd()};
  const MappedLog in_map{map.bytes(), index, LogFormat::Unknown, -1};
  struct Case {
    const char* what;
    std::function<ViewResult()> compute;
  };
  const Case cases[] = {
      {"parallel, read", [&] { return filter_blocks(by_reads, every_other); }},
      {"parallel, in the map", [&] { return filter_blocks(in_map, every_other); }},
      {"window", [&] { return filter_window(in_map, 0, map.size(), every_other); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      const ViewMemoryLimit limit(256 * 1024);
      const ViewResult refused = c.compute();
      ASSERT_TRUE(std::holds_alternative<ViewMemoryError>(refused));
      const auto& error = std::get<ViewMemoryError>(refused);
      EXPECT_EQ(error.available, 256u * 1024);
      EXPECT_GE(error.needed, kept * 2);
      EXPECT_LE(error.needed, kept * 16);
    }
    const ViewMemoryLimit limit(16 * 1024 * 1024);
    const ViewResult built = c.compute();
    ASSERT_TRUE(std::holds_alternative<View>(built));
    EXPECT_EQ(std::get<View>(built).size(), kept);
  }
}

// A view of every line is one run, however many lines: far below a limit a list of
// spans would have passed two hundred times over.
TEST(ViewMemory, AViewOfEveryLineHoldsNextToNothing) {
  const LineCount lines = 400'000;
  test_support::TempFile file(std::string(lines, '\n'));
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  const MappedLog by_reads{map.bytes(), index, LogFormat::Unknown, map.fd()};
  const MappedLog in_map{map.bytes(), index, LogFormat::Unknown, -1};
  const Matcher none = compiled({});
  const Matcher never = compiled({{"never", true, false, false}});  // exclude
  const ViewMemoryLimit limit(32 * 1024);
  for (const ViewResult& result :
       {filter_blocks(by_reads, never), filter_blocks(in_map, never),
        filter_window(in_map, 0, map.size(), none), filter_window(in_map, 0, map.size(), never)}) {
    ASSERT_TRUE(std::holds_alternative<View>(result));
    const View& view = std::get<View>(result);
    EXPECT_EQ(view.size(), lines);
    EXPECT_LT(view.held_bytes(), 4096u);
    EXPECT_EQ(line_at(view, {map.bytes(), index}, lines - 1), (LineSpan{lines - 1, 0}));
  }
}

// The system's own refusal (here RLIMIT_AS, met before the budget first asks the system)
// is the same failure, not an exception out of the engine. In a child, which the limit
// cannot outlive; sanitizers reserve more address space than such a limit leaves.
TEST(ViewMemory, AnAllocationTheSystemRefusesIsTheSameFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not work under sanitizers";
#endif
  std::string text;
  for (int i = 0; i < (6 << 20); ++i) text += "x\n\n";  // 6 Mi runs of one line: over 20 MB
  test_support::TempFile file(text);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  const Matcher every_other = compiled({{"x", false, false, false}});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    ByteCount used = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("VmSize:")) used = std::stoull(line.substr(7)) * 1024;
    }
    const rlimit limit{used + (16 << 20), used + (16 << 20)};
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const ViewResult result =
        filter_window({map.bytes(), index, LogFormat::Unknown, -1}, 0, map.size(), every_other);
    const auto* error = std::get_if<ViewMemoryError>(&result);
    _exit(error && error->needed == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Regression (the plain threads of the ThreadSanitizer build): an exception in a work
// item, std::bad_alloc among them, ended the process instead of reaching the caller.
// Every item throws, so that a helper thread meets one whatever the order.
TEST(ParallelBlocks, AnExceptionInAWorkItemReachesTheCaller) {
  auto run = [] {
    parallel_blocks(
        1000, [] { return 0; }, [](int&, std::size_t) { throw std::bad_alloc(); });
  };
  EXPECT_THROW(run(), std::bad_alloc);
}

}  // namespace
}  // namespace quorvel
