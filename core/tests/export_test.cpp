// Export of a view: the bytes written, and every way the target can fail.
#include "quorvel/core/export.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "test_files.hpp"

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

// Reads in binary mode, so carriage returns and bytes such as 0xFF come back exactly as written
// and can be compared with the expected output.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// std::get throws if the open failed, so a test stops there instead of going on with no map.
FileMap map_of(const test_support::TempFile& file) {
  return std::move(std::get<FileMap>(FileMap::open(file.path())));
}

// Builds a view of every line in the map, one span per line with its offset and length as
// walk_lines reports them; the callback returns true for every line so that none is skipped.
View all_lines(const FileMap& map) {
  View view;
  walk_lines(map.bytes(), 0, map.size(), [&](ByteOffset at, Bytes text) {
    view.push_back({at, static_cast<SpanLength>(text.size())});
    return true;
  });
  return view;
}

TEST(Export, WritesEachLineWithLf) {
  const std::string long_line(20000, 'L');
  struct Case {
    std::string source, written;
  };
  // Only the CR right before each LF is dropped, so "a\r\r\nb" keeps one CR. A last line without
  // LF gets one. A 20000-byte line and invalid UTF-8 bytes are copied unchanged.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\r\r\nb", "a\r\nb\n"},
      {"last line without LF", "last line without LF\n"},
      {"short\n" + long_line + "\nshort\n", "short\n" + long_line + "\nshort\n"},
      {"bad \xFF\xFE bytes\n", "bad \xFF\xFE bytes\n"},
  };
  for (const auto& c : cases) {
    test_support::TempFile source(c.source);
    const FileMap map = map_of(source);
    const View view = all_lines(map);
    const std::string out = source.dir() + "/out.log";
    std::ofstream(out) << std::string(100000, 'o');  // a longer old content must vanish
    auto written = export_lines(map, view, out);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(written));
    // The count returned is the number of lines written, not bytes, so it equals the view's size.
    EXPECT_EQ(std::get<std::uint64_t>(written), view.size());
    EXPECT_EQ(read_file(out), c.written);
  }
}

// Runs of adjacent lines are copied from the file itself; after a truncation by another
// program the output must still be what the map shows: the vanished part as zeros.
TEST(Export, RunsOfAdjacentLinesMatchTheMapAfterTruncation) {
  std::string content;
  // More than 200000 bytes, so the cut at 50000 leaves most of the lines past the end of the file.
  for (int i = 0; content.size() < 200000; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile source(content);
  const FileMap map = map_of(source);
  View view = all_lines(map);
  view.erase(view.begin() + 5);  // a gap splits the runs
  // The map stays open across the truncate, so expected is built from map.bytes(), which shows
  // zeros past the cut.
  ASSERT_EQ(truncate(source.path().c_str(), 50000), 0);
  std::string expected;
  for (const LineSpan& span : view) {
    expected.append(map.bytes().substr(span.offset, span.length));
    expected += '\n';
  }
  const std::string out = source.dir() + "/out.log";
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(export_lines(map, view, out)));
  EXPECT_EQ(read_file(out), expected);
  // Confirms that the bytes before the cut are real content, so expected is not all zeros.
  EXPECT_EQ(expected.substr(0, 30), content.substr(0, 30));
}

TEST(Export, EmptyViewCreatesAnEmptyFile) {
  test_support::TempFile source("x\n");
  const std::string out = source.dir() + "/new.log";
  // An empty view writes no lines but still creates the target, with count 0.
  auto written = export_lines(map_of(source), {}, out);
  EXPECT_EQ(std::get<std::uint64_t>(written), 0u);
  EXPECT_EQ(read_file(out), "");
}

TEST(Export, RefusesTargetsItCannotWrite) {
  test_support::TempFile source("line\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string link = source.dir() + "/link.log";
  ASSERT_EQ(symlink(source.path().c_str(), link.c_str()), 0);
  const std::string hard = source.dir() + "/hard.log";
  ASSERT_EQ(::link(source.path().c_str(), hard.c_str()), 0);
  struct Case {
    std::string out;
    Kind kind;
    int os_error;
  };
  // A folder fails with EISDIR and a missing parent with ENOENT. The source itself, a symlink to
  // it and a hard link to it are all refused as SameFile. /dev/full opens but fails the write with
  // ENOSPC.
  const Case cases[] = {
      {source.dir(), Kind::Create, EISDIR},
      {source.dir() + "/missing/out.log", Kind::Create, ENOENT},
      {source.path(), Kind::SameFile, 0},  // truncating it would cut the map's bytes
      {link, Kind::SameFile, 0},
      {hard, Kind::SameFile, 0},
      {"/dev/full", Kind::Write, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto written = export_lines(map, view, c.out);
    ASSERT_TRUE(std::holds_alternative<ExportError>(written));
    EXPECT_EQ(std::get<ExportError>(written).kind, c.kind);
    EXPECT_EQ(std::get<ExportError>(written).os_error, c.os_error);
  }
  // After every refusal the source still holds its bytes.
  EXPECT_EQ(read_file(source.path()), "line\n");
}

// Root may write anywhere, so the refusal is checked in a child that gives up root.
TEST(Export, RefusesAFolderWithoutWritePermission) {
  test_support::TempFile source("line\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string locked = source.dir() + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  // The parent folder must be searchable by the unprivileged child, or the error would come from
  // the wrong folder.
  ASSERT_EQ(chmod(source.dir().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status 3 marks a failure to give up root, so it cannot be mistaken for a wrong export
    // result (1).
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto written = export_lines(map, view, locked + "/out.log");
    const auto* error = std::get_if<ExportError>(&written);
    // The child reports through its exit status, because gtest expectations made in a forked child
    // never reach the parent.
    _exit(error && error->kind == Kind::Create && error->os_error == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A write that fails half way (here: the file-size limit, as a full disk would) leaves
// the file holding what was written before the error.
TEST(Export, KeepsWhatWasWrittenWhenAWriteFails) {
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + "\n";
  test_support::TempFile source(content);
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string out = source.dir() + "/out.log";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = export_lines(map, view, out);
    const auto* error = std::get_if<ExportError>(&written);
    _exit(error && error->kind == Kind::Write && error->os_error == EFBIG ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The target holds exactly the first 16384 bytes, the limit, so the part written before the
  // error stays in the file.
  EXPECT_EQ(read_file(out), content.substr(0, 16384));
}

}  // namespace
}  // namespace quorvel
