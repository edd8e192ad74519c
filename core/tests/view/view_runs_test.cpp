// The view held as runs against a plain list of its spans: the same lines, positions,
// places and exported bytes, on random files and views and on the shapes at the edges.
#include "quorvel/core/view/view_runs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "line_lists.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/write/export.hpp"
#include "references.hpp"
#include "test_files.hpp"

namespace quorvel {
namespace {

using test_support::NaiveLine;

// One span per naive line, starting at the line's offset and as long as its text; this list is the
// reference each view is checked against.
SpanList spans_of_lines(const std::vector<NaiveLine>& lines) {
  SpanList spans;
  for (const NaiveLine& line : lines) {
    spans.push_back({line.offset, static_cast<SpanLength>(line.text.size())});
  }
  return spans;
}

// Long runs, which cross checkpoints and are reached through the index, and scattered lines.
SpanList random_pick(std::mt19937_64& rng, const SpanList& all) {
  SpanList picked;
  // Shape 0 picks runs of 1 to 3000 lines. Shapes 1 and 2 pick runs of 1 to 4 lines, each kept
  // with even chance. Shape 3 keeps about one short run in twenty. Whole runs are kept or dropped,
  // so the picked spans stay in file order.
  const unsigned shape = static_cast<unsigned>(rng() % 4);
  for (std::size_t i = 0; i < all.size();) {
    const std::size_t length = shape == 0 ? 1 + rng() % 3000 : 1 + rng() % 4;
    const bool keep = shape == 3 ? rng() % 20 == 0 : rng() % 2 == 0;
    // The inner loop advances i itself, so the outer loop has no step. A run cut short by the end
    // of the list just ends there.
    for (std::size_t k = 0; k < length && i < all.size(); ++k, ++i) {
      if (keep) picked.push_back(all[i]);
    }
  }
  return picked;
}

// Each span's bytes plus one LF, whatever ended the line in the file. For example, spans {0,5} and
// {6,4} over "first\nlast\n" give "first\nlast\n", 11 bytes.
std::string expected_export(Bytes bytes, const SpanList& spans) {
  std::string out;
  for (const LineSpan& span : spans) {
    out.append(bytes.substr(span.offset, span.length));
    out += '\n';
  }
  return out;
}

// Everything a reader of a view can ask, through the view and through the spans.
void check_view(const View& view, const SpanList& spans, const ViewFile& file,
                std::mt19937_64& rng) {
  ASSERT_EQ(view.size(), spans.size());
  ASSERT_EQ(test_support::spans_of(view, file), spans);
  // The empty guard is needed because rng() % spans.size() would divide by zero. Each probe
  // compares a direct lookup, then up to 600 reads from a reader started at the same line.
  for (int probe = 0; probe < 200 && !spans.empty(); ++probe) {
    const LineCount at = rng() % spans.size();
    ASSERT_EQ(line_at(view, file, at), spans[at]) << at;
    ViewReader reader(view, file, at);
    for (LineCount i = at; i < std::min<LineCount>(at + 600, spans.size()); ++i) {
      ASSERT_EQ(reader.next(), spans[i]) << i;
    }
  }
  // Counts the spans that start strictly before offset. With spans at 0, 6 and 10 and offset 6,
  // lower_bound stops at index 1.
  auto naive_before = [&](ByteOffset offset) {
    return static_cast<LineCount>(
        std::lower_bound(spans.begin(), spans.end(), offset,
                         [](const LineSpan& s, ByteOffset o) { return s.offset < o; }) -
        spans.begin());
  };
  for (int probe = 0; probe < 300; ++probe) {
    // The range reaches one past the file's size, so offsets at and beyond the end are probed too.
    const ByteOffset offset = rng() % (file.bytes.size() + 2);
    ASSERT_EQ(lines_before(view, file, offset), naive_before(offset)) << offset;
  }
  // Also probes offsets exactly at span starts, where the strict comparison in naive_before
  // decides the count.
  for (const LineSpan& span : spans) {
    if (rng() % 16 == 0) {
      ASSERT_EQ(lines_before(view, file, span.offset), naive_before(span.offset));
    }
  }
  for (int probe = 0; probe < 8; ++probe) {
    const LineCount keep = spans.empty() ? 0 : rng() % (spans.size() + 1);
    // The first keep spans must come back as first_lines. That head, with the remaining spans
    // appended, must rebuild the whole view.
    const SpanList head(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(keep));
    ASSERT_EQ(first_lines(view, file, keep), test_support::view_of(file.bytes, head)) << keep;
    View joined = test_support::view_of(file.bytes, head);
    joined.append(test_support::view_of(
        file.bytes, SpanList(spans.begin() + static_cast<std::ptrdiff_t>(keep), spans.end())));
    ASSERT_EQ(joined, view);
  }
  // Runs walked back give the runs walked forwards.
  std::vector<LineRun> forwards, backwards;
  for (auto c = View::Cursor::at_line(view, 0); c.valid(); c.advance()) forwards.push_back(c.run());
  // An empty view has no last line to start a backward walk from.
  if (!view.empty()) {
    for (auto c = View::Cursor::at_line(view, view.size() - 1); c.valid(); c.retreat()) {
      backwards.push_back(c.run());
    }
  }
  // The backward walk collects runs last to first, so reversing it must give the forward list.
  std::reverse(backwards.begin(), backwards.end());
  ASSERT_EQ(forwards, backwards);
  // export_bytes is compared with the length of the expected text, a byte count.
  ASSERT_EQ(export_bytes(view, file.bytes), expected_export(file.bytes, spans).size());
}

TEST(ViewRuns, AgreeWithAListOfSpansOnRandomFiles) {
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // The first six rounds use files of 1 to 30 lines, the rest 2000 to 13999 lines.
    const std::size_t lines = round < 6 ? 1 + rng() % 30 : 2000 + rng() % 12000;
    const std::string bytes = test_support::random_log(rng, lines, "", 0);
    const LineIndex index = LineIndex::build(bytes);
    const SpanList all = spans_of_lines(test_support::naive_lines(bytes));
    const ViewFile file{bytes, index};
    // Each file is checked under six views: all lines, none, only the first, only the last, and
    // two random picks.
    const SpanList picks[] = {
        all, {}, {all.front()}, {all.back()}, random_pick(rng, all), random_pick(rng, all)};
    for (const SpanList& spans : picks) {
      SCOPED_TRACE(spans.size());
      check_view(test_support::view_of(bytes, spans), spans, file, rng);
    }
  }
}

// Exported through the view's runs (kernel copies, gathered writes and lines written one
// by one) the bytes are those of each span and an LF.
TEST(ViewRuns, ExportWritesEachSpanAndAnLf) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 8; ++round) {
    std::string content = test_support::random_log(rng, 20000 + rng() % 20000, "", 0);
    // Odd rounds end without an LF; the export must still end that last span with one.
    if (round % 2) content += "last line without LF";
    test_support::TempFile source(content);
    const FileMap map = std::move(std::get<FileMap>(FileMap::open(source.path())));
    const SpanList all = spans_of_lines(test_support::naive_lines(content));
    for (const SpanList& spans : {all, random_pick(rng, all), random_pick(rng, all)}) {
      const View view = test_support::view_of(map.bytes(), spans);
      const std::string out = source.dir() + "/out.log";
      const auto written = export_lines(map, view, out);
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(written));
      // export_lines reports the number of lines written, one per span.
      EXPECT_EQ(std::get<std::uint64_t>(written), spans.size());
      ASSERT_EQ(test_support::read_all(out), expected_export(map.bytes(), spans)) << round;
    }
  }
}

// A line of 4 GiB or more is cut to what a span describes, as the filters cut it; the file
// is sparse, so it costs no disk.
TEST(ViewRuns, ALineOfFourGibibytesIsCutToWhatASpanHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "reading 4 GiB through instrumented scans takes minutes";
#endif
  test_support::TempFile source("");
  const std::string head = "first\n";
  // Here long_end is 6 + 2^32 + 100. The long line runs from byte 6 up to long_end, where the
  // tail's LF sits.
  const ByteOffset long_end = head.size() + (ByteOffset{1} << 32) + 100;
  const std::string tail = "\nlast\n";
  {
    const int fd = ::open(source.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Only the head at 0 and the tail past 4 GiB are written, leaving a hole between them.
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(long_end)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const FileMap map = std::move(std::get<FileMap>(FileMap::open(source.path())));
  const LineIndex index = LineIndex::build(map.bytes());
  // The three lines are "first", the long line of zero bytes, and "last".
  ASSERT_EQ(index.line_count(), 3u);
  // The middle span holds SpanLength's maximum, not the line's real 2^32 + 100 bytes.
  const SpanList spans = {
      {0, 5}, {head.size(), std::numeric_limits<SpanLength>::max()}, {long_end + 1, 4}};
  const View view = test_support::view_of(map.bytes(), spans);
  const ViewFile file{map.bytes(), index};
  EXPECT_EQ(test_support::spans_of(view, file), spans);
  // Spans at 0 and 6 start before long_end; the third starts at long_end + 1.
  EXPECT_EQ(lines_before(view, file, long_end), 2u);
  // The expected total is 6 for "first\n", 2^32 for the cut line and its LF, and 5 for "last\n".
  // This holds only if SpanLength's maximum is 2^32 - 1.
  EXPECT_EQ(export_bytes(view, map.bytes()), 6u + (ByteOffset{1} << 32) + 5u);
}

}  // namespace
}  // namespace quorvel
