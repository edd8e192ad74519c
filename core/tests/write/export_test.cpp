// Export of a view: the bytes written, every way the target can fail, and a source cut
// under the export.
#include "quorvel/core/write/export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "references.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"
#include "write/replacement_file.hpp"

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

FileMap map_of(const test_support::TempFile& file) {
  return std::move(std::get<FileMap>(FileMap::open(file.path())));
}

SpanList all_spans(const FileMap& map) {
  SpanList spans;
  walk_lines(map.bytes(), 0, map.size(), [&](ByteOffset at, Bytes text) {
    spans.push_back({at, static_cast<SpanLength>(text.size())});
    return true;
  });
  return spans;
}

View all_lines(const FileMap& map) {
  return test_support::view_of(map.bytes(), all_spans(map));
}

// The kind of a failed export; none for a success.
std::optional<Kind> failure(const std::variant<std::uint64_t, ExportError>& written) {
  if (const auto* error = std::get_if<ExportError>(&written)) return error->kind;
  return std::nullopt;
}

TEST(Export, WritesEachLineWithLf) {
  const std::string long_line(20000, 'L');
  struct Case {
    std::string source, written;
  };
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
    EXPECT_EQ(std::get<std::uint64_t>(written), view.size());
    EXPECT_EQ(test_support::read_all(out), c.written);
  }
}

// Lines of `count` copies of `text` with their numbers; `every` keeps one line in that
// many in the view, so that 1 makes runs of adjacent lines and 2 leaves gaps between them.
struct Numbered {
  std::string content;
  std::size_t every;
};

Numbered numbered(const std::string& text, std::size_t bytes, std::size_t every) {
  Numbered made{{}, every};
  for (int i = 0; made.content.size() < bytes; ++i) {
    made.content += std::to_string(i) + " " + text + "\n";
  }
  return made;
}

View every_nth(const FileMap& map, std::size_t every) {
  SpanList spans;
  std::size_t i = 0;
  for (const LineSpan& span : all_spans(map)) {
    if (i++ % every == 0) spans.push_back(span);
  }
  return test_support::view_of(map.bytes(), spans);
}

// Regression: a source truncated before the export (logrotate's copytruncate) gave
// success and NUL bytes in place of its lines, or EFAULT for lines of 8 KiB or more.
TEST(Export, FailsWhenTheSourceWasTruncatedBeforehand) {
  struct Case {
    const char* what;
    Numbered source;
    off_t cut_to;
  };
  const Case cases[] = {
      {"runs of adjacent lines, copied from the file", numbered("line", 200000, 1), 0},
      {"lines with gaps, through the buffer", numbered("line", 200000, 2), 50000},
      {"long lines, written straight from the map", numbered(std::string(9000, 'L'), 200000, 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile source(c.source.content);
    const FileMap map = map_of(source);
    const View view = every_nth(map, c.source.every);
    ASSERT_EQ(truncate(source.path().c_str(), c.cut_to), 0);
    const std::string out = source.dir() + "/out.log";
    EXPECT_EQ(failure(export_lines(map, view, out)), Kind::Truncated);
    EXPECT_EQ(test_support::read_all(out).size(), 0u);  // created, and kept
  }
}

// Regression: a source cut and then grown back passed the size check while the map still
// read zeros where it had been cut. Zeros past the view's last line harm nothing.
TEST(Export, AMapRepairedWithZerosIsNotExportedFrom) {
  const std::string content = numbered("line", 40000, 1).content;
  struct Case {
    const char* what;
    std::size_t view_lines;  // the first lines of the file; 0: all of them
    bool intact;
  };
  const Case cases[] = {
      {"the view reaches into the zeros", 0, false},
      {"the view ends before them", 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile source(content);
    const FileMap map = map_of(source);
    SpanList spans = all_spans(map);
    if (c.view_lines > 0) spans.resize(c.view_lines);
    const View view = test_support::view_of(map.bytes(), spans);
    // Cut to one page, read the map past it (the guard fills the rest with zeros), and
    // write the whole content back.
    ASSERT_EQ(truncate(source.path().c_str(), 4096), 0);
    volatile char past = map.bytes()[map.size() - 1];
    (void)past;
    source.write(content);
    const std::string out = source.dir() + "/out.log";
    const auto written = export_lines(map, view, out);
    if (c.intact) {
      EXPECT_EQ(failure(written), std::nullopt);
      EXPECT_EQ(test_support::read_all(out),
                content.substr(0, spans.back().offset + spans.back().length + 1));
    } else {
      EXPECT_EQ(failure(written), Kind::Truncated);
    }
  }
}

// Reads from the non-blocking `fd` until `enough` bytes came or the writer closed; false
// when nothing came for a long time.
bool read_fifo(int fd, std::size_t enough) {
  std::size_t got = 0;
  char chunk[65536];
  while (got < enough) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return true;
}

// Regression: a truncation while the export ran went unnoticed and the rest of the output
// was NUL bytes. The export writes into a FIFO, which holds it while the source is cut.
TEST(Export, FailsWhenTheSourceIsTruncatedDuringTheExport) {
  struct Case {
    const char* what;
    Numbered source;
  };
  const Case cases[] = {
      {"runs of adjacent lines, copied from the file", numbered("line", 4 << 20, 1)},
      {"lines with gaps, through the buffer", numbered("line", 4 << 20, 2)},
      {"long lines, written straight from the map", numbered(std::string(9000, 'L'), 4 << 20, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile source(c.source.content);
    const FileMap map = map_of(source);
    const View view = every_nth(map, c.source.every);
    const std::string fifo = source.dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::variant<std::uint64_t, ExportError> written;
    std::thread exporter([&] { written = export_lines(map, view, fifo); });
    EXPECT_TRUE(read_fifo(reader, 256 * 1024));
    ASSERT_EQ(truncate(source.path().c_str(), 0), 0);
    EXPECT_TRUE(read_fifo(reader, std::numeric_limits<std::size_t>::max()));
    exporter.join();
    ::close(reader);
    EXPECT_EQ(failure(written), Kind::Truncated);
  }
}

// Regression: opening a FIFO that nobody reads waited for a reader forever, holding the
// file slot's lock. Run in a child that an alarm ends if it still waits.
TEST(Export, AFifoWithoutAReaderFailsAtOnce) {
  test_support::TempFile source("line\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string fifo = source.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    auto written = export_lines(map, view, fifo);
    const auto* error = std::get_if<ExportError>(&written);
    _exit(error && error->kind == Kind::Create && error->os_error == ENXIO ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Export, EmptyViewCreatesAnEmptyFile) {
  test_support::TempFile source("x\n");
  const std::string out = source.dir() + "/new.log";
  auto written = export_lines(map_of(source), {}, out);
  EXPECT_EQ(std::get<std::uint64_t>(written), 0u);
  EXPECT_EQ(test_support::read_all(out), "");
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
  EXPECT_EQ(test_support::read_all(source.path()), "line\n");
}

// Root may write anywhere, so the refusal is checked in a child that gives up root.
TEST(Export, RefusesAFolderWithoutWritePermission) {
  test_support::TempFile source("line\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string locked = source.dir() + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  ASSERT_EQ(chmod(source.dir().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto written = export_lines(map, view, locked + "/out.log");
    const auto* error = std::get_if<ExportError>(&written);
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
  EXPECT_EQ(test_support::read_all(out), content.substr(0, 16384));
}

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  while (const dirent* entry = listing ? readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (listing) closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Every way of writing counts each byte it writes once, so that progress ends at
// export_bytes.
TEST(Export, CountsEachByteWrittenOnce) {
  struct Case {
    const char* what;
    Numbered source;
  };
  const Case cases[] = {
      {"runs of adjacent lines, in several kernel copies", numbered("line", 20 << 20, 1)},
      {"lines with gaps, through the buffer", numbered("line", 200000, 2)},
      {"long lines, written straight from the map", numbered(std::string(9000, 'L'), 200000, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFile source(c.source.content);
    const FileMap map = map_of(source);
    const View view = every_nth(map, c.source.every);
    const std::string out = source.dir() + "/out.log";
    std::atomic<ByteCount> done{0};
    std::vector<ByteCount> seen;  // the count at each piece
    std::variant<std::uint64_t, ExportError> written;
    {
      test_support::OnEachPiece hook([&](int) { seen.push_back(done.load()); });
      written = export_lines(map, view, out, {nullptr, &done});
    }
    ASSERT_EQ(failure(written), std::nullopt);
    EXPECT_EQ(done.load(), export_bytes(view, map.bytes()));
    EXPECT_EQ(done.load(), test_support::read_all(out).size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

// The whole text exported as it is: line ends, a last line without LF and all, through the
// map for a short text and the kernel's copy for a long one, every byte counted once.
TEST(ExportText, WritesEveryByteAsItIs) {
  std::string long_text;
  for (int i = 0; i < 40000; ++i)
    long_text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  const std::string cases[] = {
      "one\r\ntwo\n\nthree",
      std::string("a\0b\n", 4),
      long_text + "no end",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    test_support::TempFile source(text);
    const FileMap map = map_of(source);
    const std::string out = source.dir() + "/out.log";
    std::atomic<ByteCount> done{0};
    const auto written = export_text(map, out, {nullptr, &done});
    ASSERT_EQ(failure(written), std::nullopt);
    EXPECT_EQ(std::get<std::uint64_t>(written), text.size());
    EXPECT_EQ(done.load(), text.size());
    EXPECT_EQ(test_support::read_all(out), text);
  }
}

// A stopped export leaves the target as it was: an existing file byte for byte, a new
// one not made, and no temporary file beside it, named or not.
TEST(Export, AStopLeavesTheTargetAsItWas) {
  const std::string old = "the target's own content\n";
  struct Case {
    const char* what;
    Numbered source;
    bool existing;  // the target is a file already
    int stop_at;    // the piece after which the stop comes; 0: before the export begins
  };
  const Case cases[] = {
      {"runs copied by the kernel, over a file", numbered("line", 20 << 20, 1), true, 2},
      {"lines through the buffer, to a new file", numbered("line", 8 << 20, 2), false, 2},
      {"at the last write, over a file", numbered("line", 1000, 2), true, 1},
      {"before any write, to a new file", numbered("line", 1000, 2), false, 0},
  };
  for (const auto& c : cases) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary file" : ""));
      test_support::TempFile source(c.source.content);
      const FileMap map = map_of(source);
      const View view = every_nth(map, c.source.every);
      const std::string out = source.dir() + "/out.log";
      if (c.existing) std::ofstream(out) << old;
      std::atomic<bool> stop{c.stop_at == 0};
      std::variant<std::uint64_t, ExportError> written;
      {
        test_support::OnEachPiece hook([&](int piece) {
          if (piece == c.stop_at) stop = true;
        });
        detail::allow_unnamed_files(!named);
        written = export_lines(map, view, out, {&stop, nullptr});
        detail::allow_unnamed_files(true);
      }
      EXPECT_EQ(failure(written), Kind::Stopped);
      if (c.existing) {
        EXPECT_EQ(test_support::read_all(out), old);
        EXPECT_EQ(names_in(source.dir()), (std::vector<std::string>{"log.txt", "out.log"}));
      } else {
        EXPECT_EQ(names_in(source.dir()), std::vector<std::string>{"log.txt"});
      }
    }
  }
}

// A file replaced through the temporary file keeps its permissions, a new one has those
// a plain creation would give it, and a symbolic link stays a link to the file it names.
TEST(Export, ReplacesTheFileALinkNamesAndKeepsItsPermissions) {
  test_support::TempFile source("a\nb\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string dir = source.dir() + "/";
  std::ofstream(dir + "private.log") << "old\n";
  ASSERT_EQ(chmod((dir + "private.log").c_str(), 0600), 0);
  std::ofstream(dir + "named.log") << "old\n";
  ASSERT_EQ(symlink("named.log", (dir + "link.log").c_str()), 0);
  ASSERT_EQ(symlink("made.log", (dir + "dangling.log").c_str()), 0);
  const mode_t mask = umask(022);
  umask(mask);
  struct Case {
    std::string out;      // where the export goes
    std::string written;  // the file that holds it afterwards
    mode_t mode;
  };
  const Case cases[] = {
      {dir + "private.log", dir + "private.log", 0600},
      {dir + "new.log", dir + "new.log", 0644 & ~mask},
      {dir + "link.log", dir + "named.log", 0644 & ~mask},
      {dir + "dangling.log", dir + "made.log", 0644 & ~mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(failure(export_lines(map, view, c.out)), std::nullopt);
    EXPECT_EQ(test_support::read_all(c.written), "a\nb\n");
    struct stat written {};
    ASSERT_EQ(stat(c.written.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, c.mode);
    struct stat named {};
    ASSERT_EQ(lstat(c.out.c_str(), &named), 0);
    EXPECT_EQ(S_ISLNK(named.st_mode), c.out != c.written);
  }
}

// Regression: a file that may be written, in a folder where no file may be made, could no
// longer be exported to once exports went through a temporary file; it is written in
// place, as before. Root may write anywhere, so this runs in a child that gives up root.
TEST(Export, WritesInPlaceWhereNoFileCanBeMadeBesideTheTarget) {
  test_support::TempFile source("a\nb\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string locked = source.dir() + "/locked";
  const std::string out = locked + "/out.log";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::ofstream(out) << "a longer old content\n";
  ASSERT_EQ(chmod(out.c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(chmod(source.dir().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(failure(export_lines(map, view, out)) == std::nullopt ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test_support::read_all(out), "a\nb\n");
}

// The mode, owner and links of `path`.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Regression: replacing a file copied its set-user-id, set-group-id and sticky bits onto
// text now owned by the exporter (root over a 4755 file left a root-owned set-user-id
// file), gave the file to the exporter and split a hard-linked file from its other names.
TEST(Export, AnExportOverAFileKeepsItsOwnerPermissionsAndLinksButNoSetIdBit) {
  test_support::TempFile source("a\nb\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const bool root = getuid() == 0;
  struct Case {
    const char* what;
    mode_t mode;
    bool hard_linked;
    bool given_away;  // owned by another user (only root can make it so)
    mode_t kept;
  };
  const Case cases[] = {
      {"set-user-id", 04755, false, false, 0755},
      {"set-group-id and sticky", 03750, false, false, 0750},
      {"private, owned by another user", 04600, false, true, 0600},
      {"hard-linked", 0640, true, false, 0640},
      {"hard-linked, every special bit", 07777, true, false, 0777},
      {"hard-linked, owned by another user", 02660, true, true, 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.given_away && !root) continue;
    const std::string out = source.dir() + "/out.log";
    const std::string other = source.dir() + "/other.log";
    ::unlink(out.c_str());
    ::unlink(other.c_str());
    std::ofstream(out) << "an old and longer content\n";
    if (c.hard_linked) {
      ASSERT_EQ(::link(out.c_str(), other.c_str()), 0);
    }
    if (c.given_away) {
      ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    const struct stat before = stat_of(out);
    ASSERT_EQ(failure(export_lines(map, view, out)), std::nullopt);
    EXPECT_EQ(test_support::read_all(out), "a\nb\n");
    const struct stat after = stat_of(out);
    EXPECT_EQ(after.st_mode & 07777, c.kept);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (c.hard_linked) {
      EXPECT_EQ(stat_of(other).st_ino, after.st_ino);
      EXPECT_EQ(test_support::read_all(other), "a\nb\n");
    }
  }
}

// Regression: a user who may write a file but not own it made a copy of their own in
// its place. Root may write anywhere, so this runs in a child that gives up root.
TEST(Export, AFileTheExporterCannotGiveItsOwnerIsWrittenInPlace) {
  if (getuid() != 0) GTEST_SKIP() << "needs a file owned by another user";
  test_support::TempFile source("a\nb\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  const std::string out = source.dir() + "/out.log";
  std::ofstream(out) << "an old and longer content\n";
  ASSERT_EQ(chmod(out.c_str(), 0666), 0);
  ASSERT_EQ(chmod(source.dir().c_str(), 0777), 0);
  const struct stat before = stat_of(out);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(failure(export_lines(map, view, out)) == std::nullopt ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test_support::read_all(out), "a\nb\n");
  const struct stat after = stat_of(out);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

// Regression: /dev/fd/N and /proc/self/fd/N name a pipe through a link that reads
// "pipe:[123]", which was taken for a path: "No such file or directory".
TEST(Export, WritesAPipeNamedThroughDevOrProcAsItIs) {
  test_support::TempFile source("a\nb\n");
  const FileMap map = map_of(source);
  const View view = all_lines(map);
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(folder);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const auto written = export_lines(map, view, folder + std::to_string(ends[1]));
    ::close(ends[1]);
    EXPECT_EQ(failure(written), std::nullopt);
    char got[64];
    const ssize_t n = ::read(ends[0], got, sizeof got);
    ::close(ends[0]);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "a\nb\n");
  }
}

// A child that exports `source`'s lines into `out` and is held at its first written
// piece, for a test to look at the folder and kill it; `named` makes it take the named
// temporary file. Returns its pid once it is held, or -1.
pid_t held_export(const std::string& source, const std::string& out, bool named) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    detail::allow_unnamed_files(!named);
    const FileMap map = std::move(std::get<FileMap>(FileMap::open(source)));
    const View view = every_nth(map, 2);
    detail::set_work_pause([&] {
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "h", 1);
      for (;;) ::pause();
    });
    export_lines(map, view, out);
    _exit(1);
  }
  ::close(ready[1]);
  char held = 0;
  pollfd p{ready[0], POLLIN, 0};
  const bool ok = child > 0 && ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &held, 1) == 1;
  ::close(ready[0]);
  if (!ok && child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return ok ? child : -1;
}

// Regression: an export killed part-way left a temporary file of the size written so far
// beside its target. Where the file system can make unnamed files nothing is named while
// it writes; elsewhere the next export into that folder removes what it left.
TEST(Export, AKilledExportLeavesNothingBehindForLong) {
  const std::string old = "the target's own content\n";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
    test_support::TempFile source(numbered("line", 8 << 20, 2).content);
    const std::string out = source.dir() + "/out.log";
    std::ofstream(out) << old;
    const std::vector<std::string> before = names_in(source.dir());
    const pid_t child = held_export(source.path(), out, named);
    ASSERT_GT(child, 0);
    const std::vector<std::string> held = names_in(source.dir());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(test_support::read_all(out), old);
    if (named) {
      ASSERT_EQ(held.size(), before.size() + 1);
      EXPECT_EQ(names_in(source.dir()), held);
      // The next export into the folder, whichever file it takes, removes what was left.
      const FileMap map = map_of(source);
      ASSERT_EQ(failure(export_lines(map, every_nth(map, 2), source.dir() + "/next.log")),
                std::nullopt);
      std::vector<std::string> expected = before;
      expected.push_back("next.log");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(source.dir()), expected);
    } else {
      EXPECT_EQ(held, before);
      EXPECT_EQ(names_in(source.dir()), before);
    }
  }
}

// What counts as left by a killed export: a file of the temporary files' name whose
// process is gone and that no process holds; anything else stays.
TEST(Export, RemovesOnlyTemporaryFilesNoLiveExportHolds) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  enum class Made { File, Locked, Fifo };  // Locked: as a writer in another pid namespace holds it
  struct Case {
    std::string name;
    Made made;
    bool removed;
  };
  const Case cases[] = {
      {".quorvel-export-" + dead + "-0-1f", Made::File, true},
      {".quorvel-export-" + dead + "-1-1f", Made::Locked, false},
      {".quorvel-export-" + std::to_string(getpid()) + "-2-1f", Made::File, false},  // writing
      {".quorvel-export-" + dead + "-3-1f", Made::Fifo, false},
      {".quorvel-export-0-4-1f", Made::File, false},
      {"quorvel-export-" + dead + "-5-1f", Made::File, false},
      {".quorvel-export-" + dead + "x", Made::File, false},
      {".quorvel-exported.log", Made::File, false},
  };
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
    test_support::TempFile source("a\nb\n");
    const FileMap map = map_of(source);
    std::vector<int> held;
    std::vector<std::string> expected = {"log.txt", "out.log"};
    for (const auto& c : cases) {
      const std::string path = source.dir() + "/" + c.name;
      if (c.made == Made::Fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      } else {
        std::ofstream(path) << "part of an export\n";
      }
      if (c.made == Made::Locked) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
      }
      if (!c.removed) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    detail::allow_unnamed_files(!named);
    const auto written = export_lines(map, all_lines(map), source.dir() + "/out.log");
    detail::allow_unnamed_files(true);
    EXPECT_EQ(failure(written), std::nullopt);
    EXPECT_EQ(names_in(source.dir()), expected);
    for (const int fd : held) ::close(fd);
  }
}

}  // namespace
}  // namespace quorvel
