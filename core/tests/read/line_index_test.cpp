// What a line is, the sparse index and the line walk, checked against a naive splitter
// that follows the definition literally.
#include "quorvel/core/read/line_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace std::string_literals;
#include <string>
#include <vector>

#include "quorvel/core/read/file_map.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel {
namespace {

// One line as the naive splitter sees it: the offset of its first byte and its text without the LF
// and without at most one trailing CR. The defaulted comparison lets whole vectors of lines be
// compared in one assertion.
struct NaiveLine {
  ByteOffset offset;
  std::string text;
  bool operator==(const NaiveLine&) const = default;
};

// A line begins at 0 and after every LF that is not the last byte; its text loses one CR.
std::vector<NaiveLine> naive_lines(const std::string& bytes) {
  // Trace "a\r\nb": the LF at 2 gives text "a\r", which loses its CR and becomes {0, "a"}; the
  // search from 3 finds no LF, so {3, "b"} runs to the end. For "a\n", start reaches size right
  // after the LF, so no empty line follows a final LF.
  std::vector<NaiveLine> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    std::size_t stop = lf == std::string::npos ? bytes.size() : lf;
    std::string text = bytes.substr(start, stop - start);
    // Only one CR is dropped, so "a\r\r\n" keeps "a\r", and a lone "\r" becomes an empty line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back({start, text});
    start = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  return lines;
}

// Collects every line the walk visits between start and end. Each text is copied into a
// std::string, and offsets are positions in the whole buffer, so they compare directly with
// naive_lines.
std::vector<NaiveLine> walked(Bytes bytes, ByteOffset start, ByteOffset end) {
  std::vector<NaiveLine> lines;
  walk_lines(bytes, start, end, [&](ByteOffset at, Bytes text) {
    lines.push_back({at, std::string(text)});
    return true;
  });
  return lines;
}

// Every property of the index and the walk that the naive splitter determines.
void expect_matches_naive(const LineIndex& index, const std::string& bytes) {
  const auto lines = naive_lines(bytes);
  ASSERT_EQ(index.line_count(), lines.size());
  ASSERT_EQ(index.byte_len(), bytes.size());
  std::vector<ByteOffset> expected_checkpoints;
  for (std::size_t i = 0; i < lines.size(); i += kLinesPerBlock) {
    expected_checkpoints.push_back(lines[i].offset);
  }
  ASSERT_EQ(index.checkpoints(), expected_checkpoints);
  ASSERT_EQ(walked(bytes, 0, bytes.size()), lines);

  // Each block's span, walked alone, must yield a full block of lines, or the remainder in the
  // last one, beginning exactly at that block's first naive line.
  for (std::size_t b = 0; b < index.block_count(); ++b) {
    auto [start, end] = index.block_span(b);
    auto block = walked(bytes, start, end);
    std::size_t first = b * kLinesPerBlock;
    ASSERT_EQ(block.size(), std::min<std::size_t>(kLinesPerBlock, lines.size() - first));
    ASSERT_EQ(block.front(), lines[first]);
    ASSERT_EQ(block.back().text, lines[first + block.size() - 1].text);
  }
  for (std::size_t n = 0; n < lines.size(); n += 1 + n % 7) {
    ASSERT_EQ(index.seek(bytes, n), lines[n].offset) << "line " << n;
  }
  // A seek at or past the line count lands on the end of the bytes, however far past it is.
  for (LineNumber n : {lines.size(), lines.size() + 1, lines.size() + 5000}) {
    ASSERT_EQ(index.seek(bytes, n), bytes.size());
  }
}

// Numbered lines joined by LF, with an LF after the last only when final_lf is set; for example,
// (2, "row ", true) gives "row 0\nrow 1\n".
std::string repeat_lines(std::size_t count, const std::string& line, bool final_lf) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    s += line + std::to_string(i);
    if (i + 1 < count || final_lf) s += '\n';
  }
  return s;
}

TEST(LineIndex, SmallFiles) {
  struct Case {
    std::string bytes;
    std::vector<std::string> texts;
  };
  // The cases pin down the definition. An empty file has no lines, a final LF starts no line, a CR
  // is dropped only as a line's last byte, and NUL and form feed are ordinary text.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r", {""}},
      {"x\0y\fz\n"s, {"x\0y\fz"s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    LineIndex index = LineIndex::build(c.bytes);
    std::vector<std::string> texts;
    for (const auto& line : walked(c.bytes, 0, c.bytes.size())) texts.push_back(line.text);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(index.line_count(), c.texts.size());
    // Any non-empty small file fits in one block, and an empty one has none.
    EXPECT_EQ(index.block_count(), c.bytes.empty() ? 0u : 1u);
    expect_matches_naive(index, c.bytes);
  }
}

TEST(LineIndex, BlockBoundaries) {
  struct Case {
    std::size_t lines;
    bool final_lf;
    std::size_t blocks;
  };
  // The cases put the block size at 1024 lines. 1025 lines need a second block whether or not the
  // last line ends in an LF, and 2049 lines need a third.
  const Case cases[] = {
      {1024, true, 1}, {1024, false, 1}, {1025, true, 2},  {1025, false, 2},
      {2048, true, 2}, {2049, true, 3},  {2049, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, final LF " << c.final_lf);
    const std::string bytes = repeat_lines(c.lines, "line ", c.final_lf);
    LineIndex index = LineIndex::build(bytes);
    EXPECT_EQ(index.block_count(), c.blocks);
    // The last block's span must end at the file's size, including a partial last line.
    EXPECT_EQ(index.block_span(c.blocks - 1).second, bytes.size());
    expect_matches_naive(index, bytes);
  }
}

TEST(LineIndex, SeekIn1025Lines) {
  const std::string bytes = repeat_lines(1025, "row ", true);
  const auto lines = naive_lines(bytes);
  LineIndex index = LineIndex::build(bytes);
  EXPECT_EQ(index.seek(bytes, 0), 0u);
  EXPECT_EQ(index.seek(bytes, 1023), lines[1023].offset);
  EXPECT_EQ(index.seek(bytes, 1024), index.checkpoints()[1]);
  EXPECT_EQ(index.seek(bytes, 1025), bytes.size());
  EXPECT_EQ(index.seek(bytes, 5000), bytes.size());
  // The largest line number must not overflow inside seek; it still lands on the end.
  EXPECT_EQ(index.seek(bytes, UINT64_MAX), bytes.size());
}

TEST(LineIndex, NoLineFeedIsOneLine) {
  // Three million bytes with no LF make one line, one checkpoint at 0, and a text as long as the
  // file.
  const std::string bytes(3'000'000, 'x');
  LineIndex index = LineIndex::build(bytes);
  EXPECT_EQ(index.line_count(), 1u);
  EXPECT_EQ(index.checkpoints(), std::vector<ByteOffset>{0});
  auto lines = walked(bytes, 0, bytes.size());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.size(), bytes.size());
}

TEST(LineIndex, WalkStopsAtEndWithoutLineFeed) {
  const std::string bytes = "abc\ndef\nghi";
  // In "abc\ndef\nghi" the LF is at 7. An end of 6 cuts "def" to "de", while an end of 8 takes in
  // the LF and gives the whole "def".
  EXPECT_EQ(walked(bytes, 4, 6), (std::vector<NaiveLine>{{4, "de"}}));
  EXPECT_EQ(walked(bytes, 4, 8), (std::vector<NaiveLine>{{4, "def"}}));
  int visits = 0;
  // The callback returns true on visit 1 and false on visit 2, so the walk stops after two of the
  // three lines.
  walk_lines(bytes, 0, bytes.size(), [&](ByteOffset, Bytes) { return ++visits < 2; });
  EXPECT_EQ(visits, 2);
}

// Random bytes biased toward line structure: LF, CR and CR LF at every density.
std::string random_log(std::mt19937_64& rng, std::size_t size) {
  // Every byte is overwritten. It becomes an LF with lf_percent percent odds (from 1 to 60), a CR
  // with the next 5 percent, and otherwise a lowercase letter, so line density varies from round
  // to round.
  std::string s(size, 'a');
  const int lf_percent = static_cast<int>(rng() % 60) + 1;
  for (auto& c : s) {
    int r = static_cast<int>(rng() % 100);
    c = r < lf_percent ? '\n' : (r < lf_percent + 5 ? '\r' : static_cast<char>('a' + rng() % 26));
  }
  return s;
}

TEST(LineIndex, RandomAgainstNaive) {
  // The fixed seed repeats the same sizes and bytes on every run. The first 200 rounds stay under
  // 4000 bytes and the last 100 under 40000.
  std::mt19937_64 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = rng() % (round < 200 ? 4000 : 40000);
    const std::string bytes = random_log(rng, size);
    SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
    expect_matches_naive(LineIndex::build(bytes), bytes);
    // The test ends at the first fatal failure instead of running the remaining rounds.
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The parallel builder reads the file in chunks; with tiny chunks and several threads
// every chunk and piece boundary falls somewhere interesting.
TEST(LineIndex, ParallelReadsGiveTheSameIndex) {
  std::mt19937_64 rng(7);
  struct Plan {
    std::size_t chunk;
    unsigned threads;
  };
  // Each plan pairs a chunk size with a thread count; chunks of 1 and 7 put chunk boundaries
  // between almost every pair of bytes.
  const Plan plans[] = {{1, 2}, {7, 3}, {64, 2}, {4096, 2}, {70000, 4}, {1 << 20, 2}};
  for (int round = 0; round < 40; ++round) {
    // Sizes are at least 1, so bytes.back() is valid. Every third round ends in an LF, so both
    // full and partial last lines reach the builders.
    std::size_t size = round < 30 ? rng() % 30000 + 1 : rng() % 3'000'000 + 1;
    std::string bytes = random_log(rng, size);
    if (round % 3 == 0) bytes.back() = '\n';
    test_support::TempFile file(bytes);
    auto opened = FileMap::open(file.path());
    ASSERT_TRUE(std::holds_alternative<FileMap>(opened));
    const FileMap& map = std::get<FileMap>(opened);
    const LineIndex reference = LineIndex::build(map.bytes());
    for (const auto& plan : plans) {
      // Byte-at-a-time reads are kept to files of 5000 bytes or fewer.
      if (plan.chunk == 1 && size > 5000) continue;
      SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << plan.chunk);
      LineIndex parallel =
          LineIndex::build_from_fd(map.fd(), map.bytes(), {plan.chunk, plan.threads, 0});
      ASSERT_EQ(parallel.checkpoints(), reference.checkpoints());
      ASSERT_EQ(parallel.line_count(), reference.line_count());
      ASSERT_EQ(parallel.byte_len(), reference.byte_len());
    }
    // The first rounds also tie the reference to the naive definition, so the parallel results are
    // checked against it as well.
    if (round < 3) expect_matches_naive(reference, bytes);
  }
}

// Every way of building counts each byte of the file once, so that progress ends at the
// file's size, and a stop part-way discards the index.
TEST(LineIndex, AControlledBuildCountsEachByteOnceAndStopsWhenTold) {
  std::mt19937_64 rng(11);
  const std::string bytes = random_log(rng, 3'000'000);
  test_support::TempFile file(bytes);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex reference = LineIndex::build(map.bytes());
  struct Path {
    const char* what;
    LineIndex::ReadPlan plan;
    // When set, the duplicated descriptor is closed at piece 1, so later reads on it fail.
    bool reads_fail = false;  // the descriptor is closed after the first piece
  };
  const Path paths[] = {
      {"in the map", {1 << 20, 2, std::numeric_limits<ByteCount>::max()}},
      {"parallel reads", {64 * 1024, 3, 0}},
      // Regression: the bytes read before the failure were counted again in the map.
      {"reads failing part-way, then the map", {64 * 1024, 1, 0}, true},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    for (const bool stop : {false, true}) {
      // The descriptor is a duplicate, so closing it never closes the map's own descriptor, which
      // is still used at the end of the test.
      const int fd = dup(map.fd());
      std::atomic<bool> stop_flag{false};
      std::atomic<ByteCount> done{0};
      std::vector<ByteCount> seen;  // the count at each piece
      std::variant<LineIndex, Stopped> built;
      {
        // The hook records the progress count as each piece is reached. It closes the descriptor
        // at piece 1 on the failing path and raises the stop flag at piece 2 on stopping runs.
        test_support::OnEachPiece hook([&](int piece) {
          seen.push_back(done.load());
          if (path.reads_fail && piece == 1) ::close(fd);
          if (stop && piece == 2) stop_flag = true;
        });
        // The braces end the hook's lifetime as soon as the build returns.
        built = LineIndex::build_from_fd(fd, map.bytes(), path.plan, {&stop_flag, &done});
      }
      // On the failing path the hook has already closed the descriptor.
      if (!path.reads_fail) ::close(fd);
      if (stop) {
        EXPECT_TRUE(std::holds_alternative<Stopped>(built));
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<LineIndex>(built));
      EXPECT_EQ(std::get<LineIndex>(built).checkpoints(), reference.checkpoints());
      EXPECT_EQ(std::get<LineIndex>(built).line_count(), reference.line_count());
      // Progress equals the file's size exactly, so each byte was counted once, including the
      // bytes read before the reads failed.
      EXPECT_EQ(done.load(), bytes.size());
      // Progress seen at successive pieces never goes backward.
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
  }
  // A stop before the first piece ends even a build of one piece.
  std::atomic<bool> stopped{true};
  // With the flag already set, even a two-byte build with a default plan and no progress counter
  // ends in Stopped.
  EXPECT_TRUE(std::holds_alternative<Stopped>(
      LineIndex::build_from_fd(map.fd(), Bytes("a\n"), {}, {&stopped, nullptr})));
}

// The file as first mapped, then grown to `grown` (which begins with it): the index of the
// first mapping extended over a mapping of the grown file.
LineIndex extended_over(const std::string& first, const std::string& grown,
                        const LineIndex::ReadPlan& plan) {
  // The first index is built from the first mapping's descriptor. The tail is then appended to the
  // file, the file is remapped at the grown size, and that index is extended over the longer map.
  test_support::TempFile file(first);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex before = LineIndex::build_from_fd(map.fd(), map.bytes());
  file.append(grown.substr(first.size()));
  auto remapped = map.remap(grown.size());
  const FileMap& longer = std::get<FileMap>(remapped);
  return before.extended(longer.fd(), longer.bytes(), plan);
}

void expect_same_index(const LineIndex& extended, const LineIndex& fresh) {
  EXPECT_EQ(extended.checkpoints(), fresh.checkpoints());
  EXPECT_EQ(extended.line_count(), fresh.line_count());
  EXPECT_EQ(extended.byte_len(), fresh.byte_len());
}

// Extending from the old end gives exactly what building over the grown file gives,
// whatever the old end cuts: a CR LF, a partial last line, a block's last line feed.
TEST(LineIndex, ExtendedEqualsAFreshBuildAtTrickyEnds) {
  // 1024 lines, each ending in an LF, so an old end at block.size() falls just after a block's
  // last line feed.
  const std::string block = repeat_lines(1024, "l", true);  // the old end closes a block
  struct Case {
    const char* what;
    std::string first;
    std::string grown;
  };
  // In the last case, cutting 5 bytes off the final "l1023\n" leaves a partial 1024th line "l".
  const Case cases[] = {
      {"CR LF split across the old end", "a\r\nb\r", "a\r\nb\r\nc\r\n"},
      {"partial last line stays partial", "a\nbc", "a\nbcdef"},
      {"partial last line completed", "a\nbc", "a\nbcd\n"},
      {"partial last line completed and more", "a\nbc", "a\nbcd\ne\nf"},
      {"whole lines, more appended", "a\nb\n", "a\nb\nc\nd\n"},
      {"a single line feed appended", "a", "a\n"},
      {"old end closes a block", block, block + "x\n"},
      {"old end closes a block, lines cross the next", block, block + block + "y"},
      {"old end one short of a block", block.substr(0, block.size() - 5),
       block + repeat_lines(2000, "m", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // extended_over appends only grown past first's length, so first must be a prefix of grown.
    ASSERT_TRUE(c.grown.starts_with(c.first));
    expect_same_index(extended_over(c.first, c.grown, {}), LineIndex::build(c.grown));
    // The second pass extends with 7-byte chunks over three threads.
    expect_same_index(extended_over(c.first, c.grown, {7, 3, 0}), LineIndex::build(c.grown));
  }
}

TEST(LineIndex, ExtendedOverRandomAppendsCutAnywhere) {
  std::mt19937_64 rng(424242);
  const LineIndex::ReadPlan plans[] = {{}, {4096, 2, 0}, {13, 3, 0}};
  for (int round = 0; round < 60; ++round) {
    // The size is at least 2, so the cut falls between 1 and size - 1 and both parts are
    // non-empty.
    std::string grown = random_log(rng, rng() % (round < 50 ? 20000 : 400000) + 2);
    // Long runs of LF add empty lines, enough to fill and cross whole blocks.
    if (round % 4 == 0) grown += std::string(1 + rng() % 3000, '\n');  // blocks of empty lines
    const std::size_t cut = 1 + rng() % (grown.size() - 1);
    const std::string first = grown.substr(0, cut);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " cut " << cut << " of " << grown.size());
    const LineIndex fresh = LineIndex::build(grown);
    // The three plans rotate by round.
    expect_same_index(extended_over(first, grown, plans[round % 3]), fresh);
    if (testing::Test::HasFailure()) return;
  }
}

// Several extensions one after the other land where one build of the whole lands.
TEST(LineIndex, ExtendedStepByStep) {
  std::mt19937_64 rng(99);
  const std::string whole = random_log(rng, 200000);
  // The file starts as one byte, and each step appends 1 to 9000 bytes, clamped at the end of
  // whole.
  test_support::TempFile file(whole.substr(0, 1));
  auto opened = FileMap::open(file.path());
  FileMap map = std::move(std::get<FileMap>(opened));
  LineIndex index = LineIndex::build_from_fd(map.fd(), map.bytes());
  for (std::size_t at = 1; at < whole.size();) {
    const std::size_t next = std::min(whole.size(), at + 1 + rng() % 9000);
    file.append(whole.substr(at, next - at));
    auto remapped = map.remap(next);
    // Move-assigning replaces the previous map with the longer one before the index is extended
    // over it.
    map = std::move(std::get<FileMap>(remapped));
    index = index.extended(map.fd(), map.bytes(), {512, 2, 0});
    at = next;
  }
  expect_same_index(index, LineIndex::build(whole));
}

TEST(LineIndex, AControlledExtensionCountsTheNewBytesAndStopsWhenTold) {
  // The old part has no final LF, so the extension starts in the middle of a line.
  const std::string first = repeat_lines(3000, "old ", false);
  const std::string grown = first + repeat_lines(300000, " new ", true);
  test_support::TempFile file(first);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex before = LineIndex::build(map.bytes());
  file.append(grown.substr(first.size()));
  auto remapped = map.remap(grown.size());
  const FileMap& longer = std::get<FileMap>(remapped);
  for (const LineIndex::ReadPlan& plan :
       {LineIndex::ReadPlan{}, LineIndex::ReadPlan{65536, 2, 0}}) {
    for (const bool stop : {false, true}) {
      std::atomic<bool> stop_flag{false};
      std::atomic<ByteCount> done{0};
      std::variant<LineIndex, Stopped> built;
      {
        // On stopping runs the flag is raised at the second piece of the extension.
        test_support::OnEachPiece hook([&](int piece) {
          if (stop && piece == 2) stop_flag = true;
        });
        built = before.extended(longer.fd(), longer.bytes(), plan, {&stop_flag, &done});
      }
      if (stop) {
        EXPECT_TRUE(std::holds_alternative<Stopped>(built));
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<LineIndex>(built));
      expect_same_index(std::get<LineIndex>(built), LineIndex::build(grown));
      // Progress counts only the appended bytes, not the part the old index already covered.
      EXPECT_EQ(done.load(), grown.size() - first.size());
    }
  }
}

}  // namespace
}  // namespace quorvel
