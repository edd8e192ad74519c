// open_file, fetch_lines and the dispatcher's argument handling, through dispatch()
// exactly as the window and quorvel-cli call them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "references.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

Json open(AppState& state, const std::string& path) {
  return call(state, "open_file", {{"path", path}});
}

Json fetch(AppState& state, std::uint64_t start, std::uint64_t count) {
  return call(state, "fetch_lines", {{"start", start}, {"count", count}});
}

Json strings(std::initializer_list<const char*> items) {
  Json array = Json::array();
  for (const char* s : items) array.push_back(s);
  return array;
}

std::string numbered_lines(int count, const char* prefix = "line ") {
  std::string s;
  for (int i = 0; i < count; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

// Iterating `meta` collects the keys in the order the object holds them, so this checks the
// reply's key order as well as which keys are present.
TEST(OpenFile, ReportsFileMetaInOrder) {
  TempFile file(
      "2024-01-05T10:00:00Z start\n"
      "2024-01-05T10:00:01+01:00 middle\n"
      "2024-01-05T10:00:02Z end\n");
  AppState state;
  Json reply = open(state, file.path());
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const Json& meta = reply["ok"];
  std::vector<std::string> keys;
  for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size_mb", "total_lines", "format",
                                            "has_timestamps", "first_ts", "last_ts", "index_ms"}));
  EXPECT_EQ(meta["path"], file.path());
  EXPECT_EQ(meta["total_lines"], 3);
  EXPECT_EQ(meta["format"], "ISO-8601 timestamps (IIS / RFC5424 / general)");
  EXPECT_EQ(meta["has_timestamps"], true);
  EXPECT_EQ(meta["first_ts"], "2024-01-05 10:00:00");
  EXPECT_EQ(meta["last_ts"], "2024-01-05 10:00:02");
  EXPECT_TRUE(meta["index_ms"].is_number_unsigned());
}

TEST(OpenFile, SizeAndUnknownFormat) {
  struct Case {
    std::string content;
    double size_mb;
  };
  // size_mb is the byte size divided by 1048576: 1 byte gives 1/1048576, and 1572864 bytes gives
  // exactly 1.5. Both values are exact in a double, so comparing with EXPECT_EQ is sound. Content
  // with no newline still counts as one line.
  const Case cases[] = {
      {"x", 1.0 / 1048576.0},
      {std::string(1572864, 'a'), 1.5},
  };
  for (const auto& c : cases) {
    TempFile file(c.content);
    AppState state;
    Json meta = open(state, file.path())["ok"];
    EXPECT_EQ(meta["size_mb"].get<double>(), c.size_mb);
    EXPECT_EQ(meta["total_lines"], 1);
    EXPECT_EQ(meta["format"], "unknown (no timestamps detected)");
    EXPECT_EQ(meta["has_timestamps"], false);
    EXPECT_TRUE(meta["first_ts"].is_null());
    EXPECT_TRUE(meta["last_ts"].is_null());
  }
}

TEST(OpenFile, LastTimestampComesFromTheLastBlockOnly) {
  // 3000 lines: timestamps on the first 2048, none in the final block (lines 2048 on).
  std::string content;
  for (int i = 0; i < 2048; ++i) content += "2024-01-05T10:00:00Z tick\n";
  for (int i = 2048; i < 3000; ++i) content += "continuation\n";
  TempFile file(content);
  AppState state;
  Json meta = open(state, file.path())["ok"];
  EXPECT_EQ(meta["first_ts"], "2024-01-05 10:00:00");
  EXPECT_TRUE(meta["last_ts"].is_null());
}

// Before any open, fetch_lines fails with "no file open". After "kept" is open, each failing open
// below must leave it readable.
TEST(OpenFile, ErrorsLeaveTheOpenFileInPlace) {
  TempFile good("kept\n");
  TempFile empty("", "empty.log");
  AppState state;
  EXPECT_EQ(fetch(state, 0, 10), Json({{"error", "no file open"}}));
  ASSERT_TRUE(open(state, good.path()).contains("ok"));

  // The space in the path must appear unchanged in the error text.
  const std::string missing = good.dir() + "/no such.log";
  struct Case {
    std::string path, error;
  };
  // Missing paths and directories report the OS message with its errno. An empty file gets its own
  // message. A device like /dev/zero is refused because it is not a regular file.
  const Case cases[] = {
      {missing, "cannot open " + missing + ": No such file or directory (os error 2)"},
      {good.dir(), "cannot open " + good.dir() + ": Is a directory (os error 21)"},
      {empty.path(), "that file is empty"},
      {"/dev/zero", "cannot open /dev/zero: not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(state, c.path), Json({{"error", c.error}}));
    EXPECT_EQ(fetch(state, 0, 10), Json({{"ok", strings({"kept"})}}));
  }
}

// With nothing open before, a refused open leaves nothing open afterwards.
TEST(OpenFile, EmptyFileWithNothingOpenBefore) {
  TempFile empty("");
  AppState state;
  EXPECT_EQ(open(state, empty.path()), Json({{"error", "that file is empty"}}));
  EXPECT_EQ(fetch(state, 0, 10), Json({{"error", "no file open"}}));
}

// Root reads everything, so the refusal is checked in a child that gives up root.
TEST(OpenFile, UnreadableFileIsRefused) {
  TempFile file("secret\n");
  ASSERT_EQ(chmod(file.path().c_str(), 0000), 0);
  // The directory is made traversable so that the unprivileged child reaches the file itself and
  // gets its permission error there.
  ASSERT_EQ(chmod(file.dir().c_str(), 0755), 0);
  const std::string expected = "cannot open " + file.path() + ": Permission denied (os error 13)";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This step runs only under root. setgid comes first because a process that has already
    // dropped root by setuid can no longer change its group. Exit code 3 marks a failed drop, 1 a
    // wrong reply, and 0 a match.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    AppState state;
    // _exit ends the forked child without running the parent's exit handlers or test teardown a
    // second time.
    _exit(open(state, file.path()) == Json({{"error", expected}}) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The child must exit normally. A crash or signal fails here before the status code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Regression: an open that failed ended the live tail of the file that stays open.
TEST(OpenFile, StopsTheRunningTailOnlyWhenItSucceeds) {
  TempFile log("a\n");
  TempFile empty("", "empty.log");
  struct Case {
    std::string path;
    bool stops;  // the running tail's flag is set and the slot emptied
  };
  const Case cases[] = {
      {"/nonexistent/x.log", false},
      {empty.path(), false},
      {log.path(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AppState state;
    // The tail slot holds a shared stop flag. Only a successful open sets it and empties the slot,
    // as the cases check.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    *state.tail() = flag;
    EXPECT_EQ(open(state, c.path).contains("ok"), c.stops);
    EXPECT_EQ(flag->load(), c.stops);
    EXPECT_EQ(*state.tail() == nullptr, c.stops);
  }
}

TEST(FetchLines, WholeFile) {
  struct Case {
    std::string content;
    std::uint64_t start, count;
    Json expected;
  };
  const std::string lines1025 = numbered_lines(1025);
  // "\n" is one empty line. A last line without a newline still counts. CRLF loses only its final
  // "\r\n", so "a\r\r\n" keeps one "\r". Invalid UTF-8 bytes each become U+FFFD (EF BF BD). A
  // start at or past the end, even UINT64_MAX, gives an empty array rather than wrapping. A count
  // of 0 gives nothing.
  const Case cases[] = {
      {"\n", 0, 512, strings({""})},
      {"a\nb", 0, 512, strings({"a", "b"})},
      {"a\nb\n", 0, 512, strings({"a", "b"})},
      {"a\r\nb\r\n", 0, 512, strings({"a", "b"})},
      {"a\r\r\n", 0, 512, strings({"a\r"})},
      {"a\xFF\n\xC3\x28\n", 0, 2, strings({"a\xEF\xBF\xBD", "\xEF\xBF\xBD("})},
      {lines1025, 1024, 512, strings({"line 1024"})},
      {lines1025, 1022, 2, strings({"line 1022", "line 1023"})},
      {lines1025, 1025, 512, Json::array()},
      {lines1025, UINT64_MAX, 512, Json::array()},
      {lines1025, 0, 0, Json::array()},
  };
  for (const auto& c : cases) {
    TempFile file(c.content);
    AppState state;
    ASSERT_TRUE(open(state, file.path()).contains("ok"));
    EXPECT_EQ(fetch(state, c.start, c.count), Json({{"ok", c.expected}}))
        << c.start << "+" << c.count;
  }
}

TEST(FetchLines, StoredView) {
  TempFile file(numbered_lines(30));
  AppState state;
  ASSERT_TRUE(open(state, file.path()).contains("ok"));
  {
    // The braces end `change` before the fetch calls below, which reach the file through `state`
    // again.
    Change change = state.change();
    const LoadedFile& open_file = *change.file();
    SpanList spans;
    // Each line reaches the callback with its byte offset and text. Only the first 10 lines become
    // spans, and returning true each time keeps the walk going.
    walk_lines(open_file.map.bytes(), 0, open_file.index.byte_len(),
               [&](ByteOffset at, Bytes text) {
                 if (spans.size() < 10) spans.push_back({at, static_cast<SpanLength>(text.size())});
                 return true;
               });
    change.set_view(test_support::view_of(open_file.map.bytes(), spans));
  }
  // fetch_lines now counts lines within the stored view: start 8 yields the view's last two lines,
  // and start 10 is past its end.
  EXPECT_EQ(fetch(state, 8, 512), Json({{"ok", strings({"line 8", "line 9"})}}));
  EXPECT_EQ(fetch(state, 10, 512), Json({{"ok", Json::array()}}));

  // A new open of the same path starts again with the whole file.
  ASSERT_TRUE(open(state, file.path()).contains("ok"));
  // The fresh open replaced the 10-line view. 28+5 is clipped to the file's last two lines.
  EXPECT_EQ(fetch(state, 28, 5), Json({{"ok", strings({"line 28", "line 29"})}}));
}

// Another program changes the file while it is open: the open file keeps describing
// the file as it was mapped, and a truncation turns the vanished part into zeros.
TEST(FetchLines, FileChangedByAnotherProgram) {
  const std::string content = numbered_lines(400000);
  TempFile file(content);
  AppState state;
  ASSERT_EQ(open(state, file.path())["ok"]["total_lines"], 400000);

  std::ofstream(file.path(), std::ios::app) << "appended later\n";
  EXPECT_EQ(fetch(state, 399999, 5), Json({{"ok", strings({"line 399999"})}}));

  const std::size_t cut = content.find("line 200000\n");
  ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(cut)), 0);
  EXPECT_EQ(fetch(state, 199999, 1), Json({{"ok", strings({"line 199999"})}}));
  // The index still lists 400000 lines, so a full 512 lines come back past the cut. They are read
  // as zero bytes rather than failing.
  Json tail = fetch(state, 200000, 512)["ok"];
  ASSERT_EQ(tail.size(), 512u);
  EXPECT_EQ(tail[0].get<std::string>().substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(fetch(state, 399999, 1)["ok"].size(), 1u);
}

TEST(Dispatch, RefusesBadArgumentsBeforeRunning) {
  TempFile file("a\n");
  AppState state;
  ASSERT_TRUE(open(state, file.path()).contains("ok"));
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // These are the exact ranges in the messages: 2^64-1 for start and 2^32-1 for count.
  const std::string u64 = "an integer from 0 to 18446744073709551615";
  const std::string u32 = "an integer from 0 to 4294967295";
  const std::string path = "a string, or {\"bytes\": the path's bytes in base64}";
  // Each case fails before the command runs. 18446744073709551616 (2^64) is parsed from raw text
  // because it does not fit a u64 literal. 4294967296 is one past the u32 limit. Arguments must be
  // an object. Command names are matched exactly, so "Open_File" is unknown.
  const Case cases[] = {
      {"open_file", Json::object(), "missing argument `path`: expected " + path},
      {"open_file", {{"path", 5}}, "invalid argument `path`: expected " + path},
      {"fetch_lines", {{"count", 1}}, "missing argument `start`: expected " + u64},
      {"fetch_lines", {{"start", -1}, {"count", 1}}, "invalid argument `start`: expected " + u64},
      {"fetch_lines", {{"start", 1.5}, {"count", 1}}, "invalid argument `start`: expected " + u64},
      {"fetch_lines", {{"start", "0"}, {"count", 1}}, "invalid argument `start`: expected " + u64},
      {"fetch_lines", Json::parse(R"({"start": 18446744073709551616, "count": 1})"),
       "invalid argument `start`: expected " + u64},
      {"fetch_lines",
       {{"start", 0}, {"count", 4294967296}},
       "invalid argument `count`: expected " + u32},
      {"fetch_lines", {{"start", 0}}, "missing argument `count`: expected " + u32},
      {"fetch_lines", Json::array(), "invalid arguments for `fetch_lines`: expected a JSON object"},
      {"fetch_line", Json::object(), "unknown command `fetch_line`"},
      {"Open_File", {{"path", file.path()}}, "unknown command `Open_File`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(state, c.name, c.args), Json({{"error", c.error}})) << c.args;
  }
  // The file opened earlier is still open, and the largest accepted values both work: the maximum
  // count returns the single line, and the maximum start returns an empty array.
  EXPECT_EQ(fetch(state, 0, 4294967295), Json({{"ok", strings({"a"})}}));
  EXPECT_EQ(fetch(state, UINT64_MAX, 1), Json({{"ok", Json::array()}}));
}

}  // namespace
}  // namespace quorvel::app
