// Merging logs by time: the merged text and each line's part must equal a naive merge
// (the earliest of the parts' next records each time, the first part on a tie) for interleaved,
// equal and missing times, and a merge leaves nothing behind when it fails or is stopped.
#include "quorvel/core/write/merge_logs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "decode_seams.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel {
namespace {

using test_support::TempFile;

// Every line of `text` with its terminator, the last one given a line feed when it has none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back(text.substr(at, end - at) + "\n");
    at = end + 1;
  }
  return lines;
}

// The merge as its description says, one record at a time.
std::pair<std::string, std::vector<std::uint8_t>> naive_merge(const std::vector<std::string>& texts,
                                                              LogFormat format) {
  struct Record {
    Timestamp time;
    std::size_t part;
    std::size_t order;
    std::vector<std::string> lines;
  };
  std::vector<std::vector<Record>> per_part;
  for (std::size_t p = 0; p < texts.size(); ++p) {
    std::vector<Record> own;
    std::vector<std::string> leading;
    for (const std::string& line : split_lines(texts[p])) {
      std::string bare = line.substr(0, line.size() - 1);
      if (!bare.empty() && bare.back() == '\r') bare.pop_back();
      if (auto t = line_time(format, bare)) {
        own.push_back({*t, p, own.size(), {}});
        if (own.size() == 1) own.back().lines = std::move(leading);
        own.back().lines.push_back(line);
      } else if (own.empty()) {
        leading.push_back(line);
      } else {
        own.back().lines.push_back(line);
      }
    }
    if (own.empty() && !leading.empty()) {
      own.push_back({std::numeric_limits<Timestamp>::min(), p, 0, leading});
    }
    per_part.push_back(std::move(own));
  }
  // Each step takes the earliest of the parts' next records; a tie goes to the first part.
  std::vector<Record> records;
  std::vector<std::size_t> next(texts.size(), 0);
  for (;;) {
    std::size_t best = texts.size();
    for (std::size_t p = 0; p < texts.size(); ++p) {
      if (next[p] == per_part[p].size()) continue;
      if (best == texts.size() || per_part[p][next[p]].time < per_part[best][next[best]].time) {
        best = p;
      }
    }
    if (best == texts.size()) break;
    records.push_back(per_part[best][next[best]++]);
  }
  std::pair<std::string, std::vector<std::uint8_t>> merged;
  for (const Record& r : records) {
    for (const std::string& line : r.lines) {
      merged.first += line;
      merged.second.push_back(static_cast<std::uint8_t>(r.part));
    }
  }
  return merged;
}

struct Merging {
  TempFile dir{"", "unused"};
  std::string scratch = dir.dir() + "/scratch";
  DecodeOptions options;
  Merging() {
    std::filesystem::create_directory(scratch);
    options.folders = {scratch};
    options.reserve = 0;
  }
  MergeResult merge(const std::vector<std::string>& texts, LogFormat format,
                    const WorkControl& control = {}) const {
    std::vector<MergePart> parts;
    for (const std::string& text : texts) parts.push_back({text, format});
    return merge_logs(parts, options, control);
  }
};

std::string iso(int second, const std::string& rest) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2024-01-05T10:%02d:%02dZ ", second / 60, second % 60);
  return stamp + rest;
}

// Lines of part `p` at the given seconds; a negative second is a line without a time.
std::string part_text(int p, const std::vector<int>& seconds, bool last_feed = true) {
  std::string text;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const std::string rest = "part" + std::to_string(p) + " line" + std::to_string(i);
    text += seconds[i] < 0 ? "   at " + rest : iso(seconds[i], rest);
    if (last_feed || i + 1 < seconds.size()) text += "\n";
  }
  return text;
}

TEST(MergeLogs, EqualsANaiveMergeOfThreeParts) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  // A long run of one part, to cross the merge's direct writes and its buffer.
  std::vector<int> long_run(30000);
  for (std::size_t i = 0; i < long_run.size(); ++i) long_run[i] = static_cast<int>(i / 10);
  const Case cases[] = {
      {"interleaved", {part_text(0, {1, 4, 7}), part_text(1, {2, 5, 8}), part_text(2, {3, 6, 9})}},
      {"equal times keep the parts' order",
       {part_text(0, {5, 5, 6}), part_text(1, {5, 6, 6}), part_text(2, {4, 5, 6})}},
      {"lines without a time stay after theirs",
       {part_text(0, {1, -1, -1, 9}), part_text(1, {-1, 2, -1}), part_text(2, {5, -1})}},
      {"a part out of order keeps its own order",
       {part_text(0, {9, 1, 5}), part_text(1, {2, 3}), part_text(2, {4})}},
      {"no last line feed, a part without times, an empty part",
       {part_text(0, {3, 1}, false), part_text(1, {-1, -1}, false), ""}},
      {"carriage returns", {"2024-01-05T10:00:02Z b\r\n", "2024-01-05T10:00:01Z a\r\nx\r\n"}},
      {"rotated files, one after the other",
       {part_text(0, long_run), part_text(1, {4000, 4001}), part_text(2, {-1, 3999})}},
  };
  Merging m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = naive_merge(c.texts, LogFormat::Iso8601);
    auto result = m.merge(c.texts, LogFormat::Iso8601);
    ASSERT_TRUE(std::holds_alternative<MergedLog>(result));
    const MergedLog& merged = std::get<MergedLog>(result);
    EXPECT_EQ(std::string(merged.map.bytes()), expected.first);
    EXPECT_EQ(merged.line_parts, expected.second);
  }
}

TEST(MergeLogs, EqualsANaiveMergeOnRandomParts) {
  std::mt19937 random(7);
  Merging m;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> texts(1 + random() % 5);
    for (std::size_t p = 0; p < texts.size(); ++p) {
      std::vector<int> seconds(random() % 12);
      int at = static_cast<int>(random() % 20);
      for (int& second : seconds) {
        // Mostly ascending, with lines without a time and steps back mixed in.
        const auto kind = random() % 6;
        second = kind == 0   ? -1
                 : kind == 1 ? static_cast<int>(random() % 30)
                             : (at += static_cast<int>(random() % 3));
      }
      texts[p] = part_text(static_cast<int>(p), seconds, random() % 4 != 0);
      if (random() % 5 == 0) {
        for (std::size_t i = texts[p].find('\n'); i != std::string::npos;
             i = texts[p].find('\n', i + 2)) {
          texts[p].insert(i, "\r");
        }
      }
    }
    SCOPED_TRACE(round);
    const auto expected = naive_merge(texts, LogFormat::Iso8601);
    auto result = m.merge(texts, LogFormat::Iso8601);
    if (expected.first.empty()) {
      EXPECT_TRUE(std::holds_alternative<DecodeError>(result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<MergedLog>(result));
    EXPECT_EQ(std::string(std::get<MergedLog>(result).map.bytes()), expected.first);
    EXPECT_EQ(std::get<MergedLog>(result).line_parts, expected.second);
  }
}

// A line of part `p` at `millis` past 10:00:00 (written as ".mmm", or without a fraction when
// `whole`), or a line without a time when `millis` is negative.
std::string ms_line(int p, int i, int millis, bool whole) {
  const std::string rest = "svc" + std::to_string(p) + " line" + std::to_string(i);
  if (millis < 0) return "    at trace " + rest + "\n";
  char stamp[48];
  const int second = millis / 1000;
  if (whole) {
    std::snprintf(stamp, sizeof stamp, "2024-01-05T10:%02d:%02dZ ", second / 60, second % 60);
  } else {
    std::snprintf(stamp, sizeof stamp, "2024-01-05T10:%02d:%02d.%03dZ ", second / 60, second % 60,
                  millis % 1000);
  }
  return stamp + rest + "\n";
}

// Regression: records were merged by whole seconds, so lines of one second kept the parts'
// order and milliseconds went backwards. The merge of parts each in time order must equal a
// stable sort of their records by (time to the nanosecond, part, place in the part), a line
// without a fraction at .000 of its second; and each merged line's place in its part must be
// where the part holds it.
TEST(MergeLogs, OrdersBySubSecondTimeLikeAStableSort) {
  std::mt19937 random(22);
  Merging m;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool large = round < 2;  // long enough to cross the origins' checkpoints
    std::vector<std::string> texts(large ? 3 : 1 + random() % 4);
    struct Record {
      int millis;  // INT_MIN: a part without a time
      std::size_t part;
      std::size_t order;
      std::string text;
    };
    std::vector<Record> records;
    for (std::size_t p = 0; p < texts.size(); ++p) {
      const std::size_t count = large ? 6000 + random() % 50 : random() % 10;
      const bool untimed = random() % 12 == 0;
      int at = static_cast<int>(random() % 3000);
      std::vector<Record> own;
      std::string leading;
      for (std::size_t i = 0; i < count; ++i) {
        // Ascending in time, with ties, lines of whole seconds and lines without a time.
        const auto kind = random() % 6;
        if (untimed || kind == 0) {
          const std::string line = ms_line(static_cast<int>(p), static_cast<int>(i), -1, false);
          (own.empty() ? leading : own.back().text) += line;
          continue;
        }
        at += kind == 1 ? 0 : static_cast<int>(random() % (large ? 40 : 700));
        const bool whole = kind == 2;
        if (whole) at = (at + 999) / 1000 * 1000;  // a line of a whole second, still in order
        const int millis = at;
        own.push_back({millis, p, own.size(),
                       ms_line(static_cast<int>(p), static_cast<int>(i), millis, whole)});
        if (own.size() == 1) own.back().text = leading + own.back().text;
      }
      if (own.empty() && !leading.empty()) own.push_back({INT_MIN, p, 0, leading});
      for (const Record& r : own) texts[p] += r.text;
      records.insert(records.end(), own.begin(), own.end());
    }
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
      return std::tie(a.millis, a.part, a.order) < std::tie(b.millis, b.part, b.order);
    });
    std::string expected;
    for (const Record& r : records) expected += r.text;
    auto result = m.merge(texts, LogFormat::Iso8601);
    if (expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<DecodeError>(result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<MergedLog>(result));
    const MergedLog& merged = std::get<MergedLog>(result);
    const std::string text(merged.map.bytes());
    ASSERT_EQ(text, expected);

    // Each merged line's place in its part, by counting the part's own lines.
    const std::vector<std::string> lines = split_lines(text);
    std::vector<LineNumber> own_line(texts.size(), 0);
    std::vector<ByteOffset> own_offset(texts.size(), 0);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::size_t p = merged.line_parts[n];
      if (!large || n % 97 == 0 || n % kOriginBlock < 2 || n % kOriginBlock == kOriginBlock - 1) {
        ASSERT_EQ(merged.origins.origin(merged.map.bytes(), merged.line_parts, n),
                  (LineOrigin{p, own_line[p], own_offset[p]}))
            << "merged line " << n;
        EXPECT_EQ(texts[p].compare(own_offset[p], lines[n].size(), lines[n]), 0);
      }
      ++own_line[p];
      own_offset[p] += lines[n].size();
    }
  }
}

TEST(MergeLogs, PartsOfDifferentFormatsAreReadEachByItsOwn) {
  Merging m;
  const std::vector<std::string> texts = {
      "2024-01-05T10:00:03Z iso late\n",
      "[05/Jan/2024:10:00:01 +0000] \"GET /\" 200\n[05/Jan/2024:10:00:04 +0000] \"GET /x\" 200\n",
  };
  std::vector<MergePart> parts = {{texts[0], LogFormat::Iso8601}, {texts[1], LogFormat::AccessLog}};
  auto result = merge_logs(parts, m.options, {});
  ASSERT_TRUE(std::holds_alternative<MergedLog>(result));
  EXPECT_EQ(std::string(std::get<MergedLog>(result).map.bytes()),
            "[05/Jan/2024:10:00:01 +0000] \"GET /\" 200\n2024-01-05T10:00:03Z iso late\n"
            "[05/Jan/2024:10:00:04 +0000] \"GET /x\" 200\n");
  // The merged text is read with one reader that knows both.
  TimeReader both(LogFormat::Iso8601);
  both.also = 1u << static_cast<unsigned>(LogFormat::AccessLog);
  EXPECT_EQ(line_time(both, "[05/Jan/2024:10:00:01 +0000] \"GET /\" 200"),
            line_time(LogFormat::AccessLog, "[05/Jan/2024:10:00:01 +0000] \"GET /\" 200"));
  EXPECT_EQ(line_time(both, "2024-01-05T10:00:03Z x"),
            line_time(LogFormat::Iso8601, "2024-01-05T10:00:03Z x"));
}

// Regression: syslog lines of a merge took the clock's year, so the December lines of a file
// written in December came after the January lines of one written in January.
TEST(MergeLogs, SyslogPartsEachTakeTheirOwnYear) {
  Merging m;
  const std::string december = "Dec 31 23:59:00 host old\n";
  const std::string january = "Jan  1 00:01:00 host new\n";
  auto syslog = [](YearContext year) {
    TimeReader reader(LogFormat::Syslog);
    reader.year = year;
    reader.syslog_file_year = true;
    return reader;
  };
  const std::vector<MergePart> parts = {{january, syslog({2024, 1})},
                                        {december, syslog({2023, 12})}};
  auto result = merge_logs(parts, m.options, {});
  ASSERT_TRUE(std::holds_alternative<MergedLog>(result));
  EXPECT_EQ(std::string(std::get<MergedLog>(result).map.bytes()), december + january);
  EXPECT_EQ(std::get<MergedLog>(result).line_parts, (std::vector<std::uint8_t>{1, 0}));
}

TEST(MergeLogs, FailuresAndStopsLeaveNothingBehind) {
  Merging m;
  EXPECT_TRUE(std::holds_alternative<DecodeError>(m.merge({"", ""}, LogFormat::Iso8601)));
  std::atomic<bool> stop{true};
  std::atomic<ByteCount> done{0};
  std::vector<int> seconds(100000);
  for (std::size_t i = 0; i < seconds.size(); ++i) seconds[i] = static_cast<int>(i % 3000);
  EXPECT_TRUE(std::holds_alternative<Stopped>(
      m.merge({part_text(0, seconds), part_text(1, seconds)}, LogFormat::Iso8601, {&stop, &done})));
  Merging full;
  test_support::FreeSpace space(64 * 1024);
  auto refused = full.merge({part_text(0, {1}), part_text(1, {2})}, LogFormat::Iso8601);
  ASSERT_TRUE(std::holds_alternative<DecodeError>(refused));
  EXPECT_EQ(std::get<DecodeError>(refused).kind, DecodeError::Kind::NoSpace);
  EXPECT_TRUE(std::filesystem::is_empty(m.scratch));
  EXPECT_TRUE(std::filesystem::is_empty(full.scratch));
}

// Regression guard: a fixed reserve of 512 MiB refused a merge of small logs unless 528 MB
// were free; the room kept free is scaled to the merged text's size.
TEST(MergeLogs, ASmallMergeOpensOnANearlyFullDisk) {
  Merging m;
  m.options.reserve = DecodeOptions{}.reserve;
  test_support::FreeSpace space(4 * 1024 * 1024);
  auto merged = m.merge({part_text(0, {1, 3}), part_text(1, {2})}, LogFormat::Iso8601);
  ASSERT_TRUE(std::holds_alternative<MergedLog>(merged));
  EXPECT_EQ(std::get<MergedLog>(merged).line_parts, (std::vector<std::uint8_t>{0, 1, 0}));
}

// Regression: a part cut by another program while the merge read it gave a merged log with
// a line of megabytes of NUL bytes (the map's zeros), or failed with "Bad address" (a write
// straight from the map). The merge fails, naming the part, whenever the cut comes.
TEST(MergeLogs, FailsWhenAPartIsCutUnderIt) {
  std::vector<int> many(60000), few(6000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int>(i / 20);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<int>(i);
  // A first line early, then megabytes of lines without a time: one record, taken last.
  const std::string long_record =
      iso(3599, "late") + "\n" + std::string(5 << 20, 'x') + "\nmore\n" + iso(3599, "end") + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::size_t cut;  // the part cut
    int at_piece;     // 0: before the merge begins
    off_t to;         // its size from then on
  };
  const Case cases[] = {
      {"cut before the merge", {part_text(0, many), part_text(1, few)}, 1, 0, 4096},
      {"cut at the first MiB, short records read into the buffer",
       {part_text(0, many), part_text(1, many)},
       0,
       1,
       100'000},
      {"cut to nothing at the first MiB", {part_text(0, many), part_text(1, many)}, 1, 1, 0},
      {"cut under a long record written straight from the map",
       {long_record, part_text(1, many)},
       0,
       1,
       1 << 20},
      {"cut after the last piece", {part_text(0, few), part_text(1, few)}, 1, 1, 1000},
  };
  Merging m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<FileMap> maps;
    for (const std::string& text : c.texts) {
      files.push_back(std::make_unique<TempFile>(text));
      maps.push_back(std::move(std::get<FileMap>(FileMap::open(files.back()->path()))));
    }
    std::vector<MergePart> parts;
    for (const FileMap& map : maps) parts.push_back({map.bytes(), LogFormat::Iso8601, &map});
    const std::string cut_path = files[c.cut]->path();
    if (c.at_piece == 0) {
      ASSERT_EQ(truncate(cut_path.c_str(), c.to), 0);
    }
    MergeResult result;
    {
      test_support::OnEachPiece hook([&](int piece) {
        if (piece == c.at_piece) {
          ASSERT_EQ(truncate(cut_path.c_str(), c.to), 0);
        }
      });
      result = merge_logs(parts, m.options, {});
    }
    ASSERT_TRUE(std::holds_alternative<MergeTruncated>(result));
    EXPECT_EQ(std::get<MergeTruncated>(result).part, c.cut);
    EXPECT_TRUE(std::filesystem::is_empty(m.scratch));
  }
  // Text with no map behind it is never looked at.
  const std::string text = part_text(0, {1});
  const std::vector<MergePart> plain = {{text, LogFormat::Iso8601}};
  EXPECT_TRUE(std::holds_alternative<MergedLog>(merge_logs(plain, m.options, {})));
}

}  // namespace
}  // namespace quorvel
