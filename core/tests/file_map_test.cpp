// Opening and mapping files: refusals of what cannot be mapped, and survival of a
// truncation by another program while the map is being read.
#include "quorvel/core/file_map.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quorvel/core/line_index.hpp"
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

}  // namespace
}  // namespace quorvel
