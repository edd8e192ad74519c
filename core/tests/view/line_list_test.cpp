// Lists of lines by position: reading them, locating their lines in the file and finding
// positions from file lines, against a walk of every line; edge files; a file truncated
// under the map.
#include "quorvel/core/view/line_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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

// The lines of a list as a walk of every line sees them, with their numbers.
struct NaiveList {
  // The listed lines in list order, each with its offset and text as the walk found them.
  std::vector<NaiveLine> lines;
  // Parallel to lines: the zero-based file line number of each listed line, rising because list
  // order is file order.
  std::vector<LineNumber> numbers;
};

// Without a view the expected list is every line of the file, numbered 0 to n-1. With a view, each
// span's starting offset is looked up among the offsets of all lines; map::at throws if a span
// does not start at a line start, which fails the test.
NaiveList naive_list(const std::vector<NaiveLine>& all, const LineList& shown) {
  const View* view = shown.view;
  NaiveList list;
  if (!view) {
    list.lines = all;
    for (LineNumber n = 0; n < all.size(); ++n) list.numbers.push_back(n);
    return list;
  }
  std::map<ByteOffset, LineNumber> number_of;
  for (LineNumber n = 0; n < all.size(); ++n) number_of[all[n].offset] = n;
  for (const LineSpan& span : test_support::spans_of(*view, {shown.bytes, shown.index})) {
    const LineNumber n = number_of.at(span.offset);
    list.lines.push_back(all[n]);
    list.numbers.push_back(n);
  }
  return list;
}

// Checks one list four ways against the walk: locate and line_number_at per index, readers started
// at three positions, and list_index_at for every file line.
void check_list(const LineList& list, const NaiveList& naive, LineCount file_lines) {
  ASSERT_EQ(list.size(), naive.lines.size());
  for (ListIndex i = 0; i < list.size(); ++i) {
    ASSERT_EQ(locate(list, i), (LinePlace{naive.numbers[i], naive.lines[i].offset})) << i;
    ASSERT_EQ(line_number_at(list.bytes, list.index, naive.lines[i].offset), naive.numbers[i]);
  }
  // Readers start at 0, the middle and the last index; for an empty list all three are 0, and the
  // reader must be done at once.
  for (ListIndex from : {ListIndex{0}, list.size() / 2, list.size() ? list.size() - 1 : 0}) {
    ListReader reader(list, from);
    for (ListIndex i = from; i < list.size(); ++i) {
      ASSERT_FALSE(reader.done());
      ASSERT_EQ(reader.position(), i);
      const ListedLine line = reader.next();
      ASSERT_EQ(line.offset, naive.lines[i].offset) << i;
      ASSERT_EQ(line.text, naive.lines[i].text) << i;
    }
    ASSERT_TRUE(reader.done());
  }
  for (LineNumber line = 0; line <= file_lines + 1; ++line) {
    const auto first = std::lower_bound(naive.numbers.begin(), naive.numbers.end(), line);
    ASSERT_EQ(list_index_at(list, line), static_cast<ListIndex>(first - naive.numbers.begin()))
        << line;
  }
}

TEST(LineList, AgreesWithAWalkOfEveryLine) {
  // A fixed seed keeps every round reproducible; the first four rounds use 1 to 20 lines, the rest
  // 1000 to 3999.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 12; ++round) {
    const std::size_t lines = round < 4 ? rng() % 20 + 1 : 1000 + rng() % 3000;
    const std::string bytes = test_support::random_log(rng, lines, "", 0);
    const LineIndex index = LineIndex::build(bytes);
    const std::vector<NaiveLine> all = naive_lines(bytes);
    ASSERT_EQ(index.line_count(), all.size());
    const View sparse = test_support::random_view(rng, bytes, all, 0.2);
    const View dense = test_support::random_view(rng, bytes, all, 0.9);
    const View empty;
    // A null view stands for the whole file, and a default View is an empty one.
    for (const View* view : {static_cast<const View*>(nullptr), &sparse, &dense, &empty}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", view of "
                                        << (view ? std::to_string(view->size()) : "none"));
      const LineList list{bytes, index, view, -1};
      check_list(list, naive_list(all, list), all.size());
    }
  }
}

TEST(LineList, ReadsEdgeFilesLineByLine) {
  struct Case {
    const char* bytes;
    std::vector<std::string> texts;
  };
  // A lone LF gives one empty line, a final LF adds no line, CRLF drops its CR, and in "a\r\r\n\r"
  // only the CR before LF goes and the trailing lone CR reads as an empty line.
  const Case cases[] = {
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n\r", {"a\r", ""}},
      {"only line, no LF", {"only line, no LF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes = c.bytes;
    const LineIndex index = LineIndex::build(bytes);
    const LineList list{bytes, index, nullptr, -1};
    std::vector<std::string> texts;
    for (ListReader reader(list, 0); !reader.done();) texts.emplace_back(reader.next().text);
    EXPECT_EQ(texts, c.texts);
  }
}

// Regression guard: a file truncated under the map reads as zeros, so the line feeds the
// index counted are gone; reading and locating must stay inside the map.
TEST(LineList, AFileTruncatedUnderTheMapStaysInside) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile file(content);
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  const LineIndex index = LineIndex::build(map.bytes());
  const std::vector<NaiveLine> all = naive_lines(content);
  SpanList spans;
  // Every third line becomes a span of its own text length, 1667 spans for 5000 lines.
  for (std::size_t i = 0; i < all.size(); i += 3) {
    spans.push_back({all[i].offset, static_cast<SpanLength>(all[i].text.size())});
  }
  const View view = test_support::view_of(content, spans);
  // Truncated after the map and index are built, so the index still counts all 5000 lines while
  // bytes past the new end read as zeros.
  ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(content.size() / 3)), 0);

  for (const View* shown : {static_cast<const View*>(nullptr), static_cast<const View*>(&view)}) {
    const LineList list{map.bytes(), index, shown, map.fd()};
    for (ListReader reader(list, 0); !reader.done();) {
      const ListedLine line = reader.next();
      // Each line read must end at or before the map's size.
      ASSERT_LE(line.offset + line.text.size(), map.size());
    }
    for (ListIndex i = 0; i < list.size(); i += 97) {
      EXPECT_LT(locate(list, i).line, index.line_count());
      EXPECT_LE(locate(list, i).offset, map.size());
    }
    // Even for the last indexed line, which may lie in the zeroed tail, the index found must not
    // exceed the list size.
    EXPECT_LE(list_index_at(list, index.line_count() - 1), list.size());
  }
}

}  // namespace
}  // namespace quorvel
