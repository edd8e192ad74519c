// Opening and mapping files: refusals of what cannot be mapped, and survival of a
// truncation by another program while the map is being read.
#include "quorvel/core/read/file_map.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quorvel/core/read/line_index.hpp"
#include "test_files.hpp"

namespace quorvel {
namespace {

using Stage = OpenError::Stage;

TEST(FileMap, RefusesWhatCannotBeMapped) {
  test_support::TempFile file("");
  const std::string fifo = file.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    Stage stage;
    int os_error;
  };
  const Case cases[] = {
      {file.dir() + "/missing.log", Stage::Open, ENOENT},
      {file.dir(), Stage::Open, EISDIR},
      {file.path(), Stage::Empty, 0},
      {fifo, Stage::NotRegular, 0},  // must not wait for a writer
      {"/dev/zero", Stage::NotRegular, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = FileMap::open(c.path);
    ASSERT_TRUE(std::holds_alternative<OpenError>(opened));
    EXPECT_EQ(std::get<OpenError>(opened).stage, c.stage);
    EXPECT_EQ(std::get<OpenError>(opened).os_error, c.os_error);
  }
}

TEST(FileMap, MapsTheWholeFileAndIgnoresLaterAppends) {
  test_support::TempFile file("one\ntwo\n");
  auto opened = FileMap::open(file.path());
  ASSERT_TRUE(std::holds_alternative<FileMap>(opened));
  FileMap map = std::move(std::get<FileMap>(opened));
  file.write("one\ntwo\nthree\n");
  EXPECT_EQ(map.bytes(), "one\ntwo\n");
  EXPECT_EQ(LineIndex::build_from_fd(map.fd(), map.bytes()).line_count(), 2u);
}

// Reading a mapped page past the new end of a truncated file raises SIGBUS; the guard
// must turn the vanished part into zeros and leave the rest as it was.
TEST(FileMap, SurvivesTruncationWhileMapped) {
  std::string content;
  for (int i = 0; content.size() < 24u << 20; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile file(content);
  auto opened = FileMap::open(file.path());
  ASSERT_TRUE(std::holds_alternative<FileMap>(opened));
  const FileMap& map = std::get<FileMap>(opened);

  const std::size_t kept = 1 << 20;
  ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(kept)), 0);

  const Bytes bytes = map.bytes();
  ASSERT_EQ(bytes.size(), content.size());
  EXPECT_EQ(bytes.substr(0, kept), Bytes(content).substr(0, kept));
  EXPECT_EQ(bytes.substr(kept + 10, 5), Bytes("\0\0\0\0\0", 5));
  EXPECT_EQ(bytes.back(), '\0');

  // Both builders see the vanished part as zeros: lines up to the cut, then one
  // line of zeros to the end of the mapped length.
  const LineIndex from_map = LineIndex::build(bytes);
  const LineIndex from_reads = LineIndex::build_from_fd(map.fd(), bytes, {4096, 2, 0});
  EXPECT_EQ(from_map.checkpoints(), from_reads.checkpoints());
  EXPECT_EQ(from_map.line_count(), from_reads.line_count());
  std::size_t lines = 0;
  walk_lines(bytes, 0, bytes.size(), [&](ByteOffset, Bytes) { return ++lines, true; });
  EXPECT_EQ(lines, from_map.line_count());
}

TEST(FileMap, ReleasesOnMoveAndDestruction) {
  test_support::TempFile file("abc\n");
  auto opened = FileMap::open(file.path());
  FileMap first = std::move(std::get<FileMap>(opened));
  const int fd = first.fd();
  FileMap second = std::move(first);
  EXPECT_EQ(first.fd(), -1);
  EXPECT_EQ(second.bytes(), "abc\n");
  second = FileMap();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with its map
}

// A longer mapping of a grown file: its own descriptor and guard, the first map untouched,
// and reads past a later truncation seen as zeros rather than a crash.
TEST(FileMap, RemapsTheGrownFileUnderTheGuard) {
  std::string content;
  for (int i = 0; content.size() < 4u << 20; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile file("head\n");
  auto opened = FileMap::open(file.path());
  const FileMap& map = std::get<FileMap>(opened);
  file.append(content);
  auto remapped = map.remap(5 + content.size());
  ASSERT_TRUE(std::holds_alternative<FileMap>(remapped));
  const FileMap& longer = std::get<FileMap>(remapped);
  EXPECT_EQ(map.bytes(), "head\n");
  EXPECT_EQ(longer.bytes(), "head\n" + content);
  EXPECT_NE(longer.fd(), map.fd());
  EXPECT_EQ(longer.identity(), map.identity());
  EXPECT_FALSE(longer.cut_short());

  ASSERT_EQ(truncate(file.path().c_str(), 1 << 20), 0);
  EXPECT_TRUE(longer.cut_short());  // shorter than mapped, before any read meets the end
  EXPECT_EQ(longer.bytes().back(), '\0');
  EXPECT_LT(longer.zeroed_from(), longer.size());
  EXPECT_FALSE(map.cut_short());  // its bytes are all still there
}

TEST(FileMap, WholeLinesEndIsJustPastTheLastLineFeed) {
  const std::string head = "a\nb";      // the mapped file, its last line partial
  const std::string far(200'000, 'x');  // more than one backward read without a line feed
  struct Case {
    const char* what;
    std::string appended;
    ByteCount size;  // the size asked about, within head + appended
    ByteOffset end;
  };
  const Case cases[] = {
      {"nothing appended", "", 3, 3},
      {"asked below the mapped size", "c\n", 2, 3},
      {"no line feed appended", "cd", 5, 3},
      {"a line feed appended", "c\nd", 6, 5},
      {"the last line feed is at the size", "c\nd\n", 7, 7},
      {"cut before the last line feed", "c\nd\n", 6, 5},
      {"a line feed far back", "\n" + far, 4 + far.size(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile file(head);
    auto opened = FileMap::open(file.path());
    const FileMap& map = std::get<FileMap>(opened);
    file.append(c.appended);
    EXPECT_EQ(map.whole_lines_end(c.size), c.end);
  }
}

}  // namespace
}  // namespace quorvel
