// Filtering straight into an export against exporting a view of the lines that pass: the
// same bytes and count on random files cut into pieces of every size (lines across pieces,
// lines longer than a piece, its tail or a read), and the same guarantees when the source is
// cut under it or the work is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/write/export.hpp"
#include "references.hpp"
#include "test_files.hpp"
#include "write/matching_export.hpp"

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

// std::get throws if the open failed, so a missing or unreadable file ends the test with an
// exception rather than a failed expectation.
FileMap map_of(const test_support::TempFile& file) {
  return std::move(std::get<FileMap>(FileMap::open(file.path())));
}

// As with map_of, a rule set that fails to compile throws here instead of reaching the export.
Matcher compiled(const std::vector<RuleIn>& rules) {
  return std::get<Matcher>(Matcher::compile(rules));
}

// The reference: a view of the lines that pass, tested one by one, exported.
std::string exported_view(const FileMap& map, const Matcher& matcher, const std::string& out) {
  SpanList spans;
  // Walks every line of the whole map from offset 0. Each line the matcher passes becomes a span
  // of its start and length, in file order, so the view holds exactly the passing lines.
  walk_lines(map.bytes(), 0, map.size(), [&](ByteOffset at, Bytes text) {
    if (matcher.matches(text)) spans.push_back({at, static_cast<SpanLength>(text.size())});
    return true;
  });
  // The count check ties the reference's own export to the number of spans, so a wrong expected
  // text cannot come from export_lines silently dropping lines.
  const auto written = export_lines(map, test_support::view_of(map.bytes(), spans), out);
  EXPECT_EQ(std::get<std::uint64_t>(written), spans.size());
  return test_support::read_all(out);
}

// Makes 1 to 60 lines, a quarter of them ending in CRLF. About one line in eight gets 200 to 499
// words, long enough to overrun the small piece sizes. The stray CR word and the two-byte é put
// bare CRs and non-ASCII bytes inside lines.
std::string random_log(std::mt19937_64& rng) {
  static const char* const kWords[] = {"INFO", "ERROR", "warn", "x", "12ms", " ", "\r", "é"};
  std::string log;
  for (std::size_t line = 0, lines = 1 + rng() % 60; line < lines; ++line) {
    const std::size_t words = rng() % 8 == 0 ? 200 + rng() % 300 : rng() % 6;  // some long
    for (std::size_t w = 0; w < words; ++w) log += kWords[rng() % std::size(kWords)];
    log += rng() % 4 == 0 ? "\r\n" : "\n";
  }
  if (rng() % 2) log.pop_back();  // a last line without LF, or a lone CR at the end
  return log;
}

TEST(MatchingExport, WritesWhatTheExportOfTheViewWrites) {
  const std::vector<std::vector<RuleIn>> rule_sets = {
      {{"ERROR", false, false, false}},
      {{"INFO", true, false, false}},
      {{"nothing here", true, false, false}},  // every line, as one run per piece
      {{"[0-9]{2}ms", false, true, false}, {"warn", true, false, true}},
      {{"nothing here", false, false, false}},
  };
  // The same expected bytes must come out for every size, from one-byte pieces up to the defaults
  // given by {}.
  const detail::PieceSizes sizes[] = {
      {1, 1, 1},        {7, 3, 64}, {64, 16, 128}, {300, 1, 100000}, {1000, 1000, 1000},
      {4096, 64, 2048}, {}};
  // A fixed seed makes a failing round reproducible from the traced round number.
  std::mt19937_64 rng(12);
  for (int round = 0; round < 60; ++round) {
    test_support::TempFile source(random_log(rng));
    const FileMap map = map_of(source);
    for (const auto& rules : rule_sets) {
      const Matcher matcher = compiled(rules);
      // Built once per rule set, outside the size loop, because the reference does not depend on
      // piece sizes.
      const std::string expected = exported_view(map, matcher, source.dir() + "/view.out");
      for (const auto& size : sizes) {
        SCOPED_TRACE("round " + std::to_string(round) + " rule " + rules[0].pattern + " piece " +
                     std::to_string(size.piece));
        const std::string out = source.dir() + "/matching.out";
        // O_TRUNC makes each size's run start from an empty file, so a shorter output cannot pass
        // with bytes left over from the previous run.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const auto written = detail::export_matching_to(fd, map, matcher, {}, size);
        ::close(fd);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(written));
        EXPECT_EQ(test_support::read_all(out), expected);
        // The count is checked against line feeds in the expected text. So every exported line
        // must end in LF, even a source's last line that had none.
        EXPECT_EQ(std::get<std::uint64_t>(written),
                  static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), '\n')));
      }
    }
  }
}

TEST(MatchingExport, WritesAFileTargetAsExportDoes) {
  test_support::TempFile source("a ERROR\nb\nc ERROR\n");
  const FileMap map = map_of(source);
  const std::string out = source.dir() + "/out.log";
  // The target already holds longer content, so the equal read below also proves the old bytes
  // were not left past the new end.
  test_support::TempFile old("an old and longer content\n", "old.log");
  ASSERT_EQ(::rename(old.path().c_str(), out.c_str()), 0);
  const auto written = export_matching(map, compiled({{"ERROR", false, false, false}}), out);
  EXPECT_EQ(std::get<std::uint64_t>(written), 2u);
  EXPECT_EQ(test_support::read_all(out), "a ERROR\nc ERROR\n");
  // Exporting onto the mapped source's own path is refused as SameFile rather than overwriting
  // what is being read.
  const auto same = export_matching(map, compiled({{"b", false, false, false}}), source.path());
  ASSERT_TRUE(std::holds_alternative<ExportError>(same));
  EXPECT_EQ(std::get<ExportError>(same).kind, Kind::SameFile);
}

TEST(MatchingExport, ASourceCutBeforehandFailsWhereKeptLinesWereLost) {
  std::string content;
  // Ten short "early" lines of at most 13 bytes each, about 130 bytes, sit well inside the first
  // 4096 bytes. The remaining 1990 lines run far past it.
  for (int i = 0; i < 2000; ++i)
    content += (i < 10 ? "early line " : "late line ") + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    RuleIn rule;
    std::optional<Kind> failure;
  };
  const Case cases[] = {
      {"the kept lines reach past the cut", {"nothing here", true, false, false}, Kind::Truncated},
      {"the kept lines end before it", {"early", false, false, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile source(content);
    const FileMap map = map_of(source);
    // The cut comes after the map is made, so the map still spans the old size. Only the rule
    // keeping every line needs bytes beyond 4096.
    ASSERT_EQ(truncate(source.path().c_str(), 4096), 0);
    const std::string out = source.dir() + "/out.log";
    const auto written = export_matching(map, compiled({c.rule}), out, {});
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<ExportError>(written));
      EXPECT_EQ(std::get<ExportError>(written).kind, *c.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(written));
      EXPECT_EQ(std::get<std::uint64_t>(written), 10u);
    }
  }
}

TEST(MatchingExport, AStopLeavesTheTargetAsItWas) {
  std::string content;
  // 200000 lines make an export that would not finish at once if it ignored the stop.
  for (int i = 0; i < 200000; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile source(content);
  const FileMap map = map_of(source);
  const std::string out = source.dir() + "/out.log";
  test_support::TempFile old("kept\n", "old.log");
  ASSERT_EQ(::rename(old.path().c_str(), out.c_str()), 0);
  // The stop is already set before the call, so the export is stopped from its start.
  const std::atomic<bool> stop{true};
  const WorkControl control(&stop, nullptr);
  const auto written =
      export_matching(map, compiled({{"nothing here", true, false, false}}), out, control);
  ASSERT_TRUE(std::holds_alternative<ExportError>(written));
  EXPECT_EQ(std::get<ExportError>(written).kind, Kind::Stopped);
  // The older target content survives untouched, showing that a stopped export does not replace
  // the target.
  EXPECT_EQ(test_support::read_all(out), "kept\n");
}

}  // namespace
}  // namespace quorvel
