// The commands that find, locate, mark and copy lines of the list, through the dispatcher:
// their results over the whole file and over a stored view, and their error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

// The dispatcher's success shape, {"ok": value}; each expected reply below is a whole object built
// with it, so EXPECT_EQ checks the reply exactly and not just a field.
Json ok(Json value) {
  return {{"ok", std::move(value)}};
}
// The failure shape, {"error": text}; the texts are compared character for character, so any
// rewording of a command's message shows up here.
Json error(const std::string& text) {
  return {{"error", text}};
}

// A view rule carrying all four keys; the defaults make it an include rule for plain text,
// case-sensitive.
Json rule(const char* pattern, bool exclude = false, bool regex = false, bool ignore_case = false) {
  return {
      {"pattern", pattern}, {"exclude", exclude}, {"regex", regex}, {"ignore_case", ignore_case}};
}

// Arguments for find_line. The cases show `from` is inclusive in both directions: over kLog,
// "full" forward from 2 gives 4, and backward from 4 also gives 4.
Json find(const char* pattern, std::uint64_t from, bool backward, const char* scope,
          bool regex = false, bool ignore_case = false) {
  return {{"pattern", pattern}, {"regex", regex},       {"ignore_case", ignore_case},
          {"from", from},       {"backward", backward}, {"scope", scope}};
}

Json count(const char* pattern, std::uint64_t start, std::uint64_t end, const char* scope) {
  return {{"pattern", pattern}, {"regex", false}, {"ignore_case", false},
          {"start", start},     {"end", end},     {"scope", scope}};
}

// Line 4 ends without a line feed; "\xFF" is one U+FFFD and the emoji two UTF-16 units.
const char* const kLog =
    "2024-01-05T10:00:00Z INFO start\n"
    "2024-01-05T10:00:05Z ERROR disk full\n"
    "    at trace line\n"
    "2024-01-05T10:00:10Z [warn] retry\r\n"
    "2024-01-05T10:00:15Z error again \xFF caf\xC3\xA9 \xF0\x9F\x98\x80 full";
const char* const kLine4 =
    "2024-01-05T10:00:15Z error again \xEF\xBF\xBD caf\xC3\xA9 \xF0\x9F\x98\x80 full";

// The file is declared before the state, so it exists when the body opens it, and the state is
// destroyed first. EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
// constructor.
struct Opened {
  TempFile file;
  AppState state;
  explicit Opened(std::string content) : file(content) {
    EXPECT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  }
  // Lets a test write log("name", args) for a dispatch against this fixture's state.
  Json operator()(std::string_view name, const Json& args) { return call(state, name, args); }
};

// One dispatch, with the whole reply it must give.
struct Case {
  const char* command;
  Json args;
  Json reply;
};

// Runs every case against the same state and keeps going past failures; the streamed command and
// args name the case that differed.
void check(Opened& log, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(log(c.command, c.args), c.reply) << c.command << " " << c.args;
  }
}

TEST(LineCommands, AnswerOverTheWholeFile) {
  Opened log(kLog);
  check(log, {
                 {"find_line", find("full", 0, false, "view"), ok(1)},
                 {"find_line", find("full", 2, false, "view"), ok(4)},
                 {"find_line", find("full", 4, true, "view"), ok(4)},
                 {"find_line", find("full", 3, true, "file"), ok(1)},
                 {"find_line", find("full", 0, true, "view"), ok(nullptr)},
                 {"find_line", find("FULL", 2, false, "view", false, true), ok(4)},
                 {"find_line", find("^ +at", 0, false, "view", true), ok(2)},
                 {"find_line", find("retry$", 0, false, "view", true), ok(3)},  // without its CR
                 {"find_level",
                  {{"level", "error"}, {"from", 0}, {"backward", false}, {"scope", "view"}},
                  ok(1)},
                 {"find_level",
                  {{"level", "error"}, {"from", 2}, {"backward", false}, {"scope", "view"}},
                  ok(4)},  // the file's level field is read in any case
                 {"find_level",
                  {{"level", "warning"}, {"from", 2}, {"backward", false}, {"scope", "view"}},
                  ok(3)},
                 {"find_level",
                  {{"level", "warning"}, {"from", 2}, {"backward", true}, {"scope", "file"}},
                  ok(1)},
                 {"locate", {{"index", 0}}, ok({{"line", 0}, {"offset", 0}})},
                 {"locate", {{"index", 4}}, ok({{"line", 4}, {"offset", 122}})},
                 {"view_index_at", {{"line", 3}}, ok(3)},
                 {"view_index_at", {{"line", 99}}, ok(5)},
                 {"line_at_time", {{"time", "2024-01-05 10:00:06"}}, ok(3)},
                 {"line_at_time", {{"time", "2024-01-05"}}, ok(0)},
                 {"line_at_time", {{"time", "2024-01-05 10:00:16"}}, ok(nullptr)},
                 {"copy_lines",
                  {{"start", 2}, {"count", 2}, {"scope", "view"}},
                  ok("    at trace line\n2024-01-05T10:00:10Z [warn] retry\n")},
                 {"copy_lines",
                  {{"start", 3}, {"count", 9}, {"scope", "file"}},
                  ok("2024-01-05T10:00:10Z [warn] retry\n" + std::string(kLine4) + "\n")},
                 {"copy_lines", {{"start", 4}, {"count", 0}, {"scope", "file"}}, ok("")},
             });
}

TEST(LineCommands, AnswerOverAStoredViewOrTheFileAsAsked) {
  Opened log(kLog);
  ASSERT_EQ(log("apply_view", {{"rules", {rule("full")}}})["ok"]["lines"], 2);
  check(log, {
                 {"find_line", find("again", 0, false, "view"), ok(1)},
                 {"find_line", find("again", 0, false, "file"), ok(4)},
                 {"count_lines", count("full", 0, 2, "view"), ok(2)},
                 {"count_lines", count("full", 1, 2, "view"), ok(1)},
                 {"count_lines", count("e", 0, 5, "file"), ok(3)},
                 {"count_lines", count("e", 2, 2, "file"), ok(0)},
                 {"find_line", find("disk", 1, true, "view"), ok(0)},
                 {"find_line", find("start", 1, true, "view"), ok(nullptr)},
                 {"find_level",
                  {{"level", "warning"}, {"from", 0}, {"backward", false}, {"scope", "view"}},
                  ok(0)},
                 {"find_level",
                  {{"level", "warning"}, {"from", 2}, {"backward", false}, {"scope", "file"}},
                  ok(3)},
                 {"locate", {{"index", 1}}, ok({{"line", 4}, {"offset", 122}})},
                 {"view_index_at", {{"line", 0}}, ok(0)},
                 {"view_index_at", {{"line", 2}}, ok(1)},
                 {"view_index_at", {{"line", 5}}, ok(2)},
                 {"line_at_time", {{"time", "2024-01-05 10:00:06"}}, ok(3)},  // a file line
                 {"copy_lines",
                  {{"start", 0}, {"count", 5}, {"scope", "view"}},
                  ok("2024-01-05T10:00:05Z ERROR disk full\n" + std::string(kLine4) + "\n")},
                 {"fetch_file_lines",
                  {{"start", 2}, {"count", 2}},
                  ok({"    at trace line", "2024-01-05T10:00:10Z [warn] retry"})},
             });
}

// The file has 1030 short lines plus a 2500-byte last line with no line feed, 1031 lines in all.
// The starts probe the first line, the last line, the end itself and far past it.
TEST(LineCommands, FetchFileLinesReadsAsFetchLinesWithoutAView) {
  std::string content;
  for (int i = 0; i < 1030; ++i) content += "line " + std::to_string(i) + "\n";
  content += std::string(2500, 'x');
  Opened log(content);
  std::vector<Json> whole;
  // These replies come from fetch_lines with no view stored, where the list is the whole file;
  // they are the reference for fetch_file_lines.
  for (const std::uint64_t start : {0, 1000, 1024, 1030, 1031, 5000}) {
    whole.push_back(log("fetch_lines", {{"start", start}, {"count", 40}}));
  }
  // Once a view narrows the list, fetch_file_lines must still read the whole file, and its
  // replies, including those past the end, must match fetch_lines from before.
  ASSERT_TRUE(log("apply_view", {{"rules", {rule("line 7")}}}).contains("ok"));
  std::size_t i = 0;
  for (const std::uint64_t start : {0, 1000, 1024, 1030, 1031, 5000}) {
    EXPECT_EQ(log("fetch_file_lines", {{"start", start}, {"count", 40}}), whole[i++]) << start;
  }
}

TEST(LineCommands, LineDetailGivesTheWholeLineAndWhereItIs) {
  Opened log(std::string(kLog) + "\n" + std::string(3000, 'y') + "\n");
  const Json detail = log("line_detail", {{"index", 4}, {"scope", "view"}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  std::vector<std::string> keys;
  for (auto it = detail["ok"].begin(); it != detail["ok"].end(); ++it) keys.push_back(it.key());
  // Key order is checked as well as the values, so a reordered reply object fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "length", "cut", "line", "offset", "time"}));
  // length is the line's byte length in the file: 33 bytes up to and including "again ", 1 for the
  // raw 0xFF, 4 for " caf", 2 for é, 1 space, 4 for the emoji and 5 for " full" make 50. The text,
  // by contrast, carries U+FFFD.
  EXPECT_EQ(detail, ok({{"text", kLine4},
                        {"length", 50},
                        {"cut", false},
                        {"line", 4},
                        {"offset", 122},
                        {"time", "2024-01-05 10:00:15"}}));
  // A line longer than a display line comes whole; one without a stamp has a null time.
  const Json long_line = log("line_detail", {{"index", 5}, {"scope", "file"}});
  // The whole 3000-byte line comes back, and it carries no stamp.
  EXPECT_EQ(long_line["ok"]["text"], std::string(3000, 'y'));
  EXPECT_EQ(long_line["ok"]["time"], nullptr);
  // Over a view: the view's line, with its place in the file.
  ASSERT_TRUE(log("apply_view", {{"rules", {rule("trace")}}}).contains("ok"));
  EXPECT_EQ(log("line_detail", {{"index", 0}, {"scope", "view"}}),
            ok({{"text", "    at trace line"},
                {"length", 17},
                {"cut", false},
                {"line", 2},
                {"offset", 69},
                {"time", nullptr}}));
  // In file scope, the index is a file line no matter which view is stored.
  EXPECT_EQ(log("line_detail", {{"index", 3}, {"scope", "file"}})["ok"]["line"], 3);
}

TEST(LineCommands, LineMarksGiveLevelsAndUtf16Spans) {
  Opened log(kLog);
  const Json reply =
      log("line_marks",
          {{"start", 1},
           {"count", 512},
           {"scope", "view"},
           {"rules", {rule("full"), rule("retry", true), {"(?i)error", false, true, false}}},
           {"find", {{"pattern", "A"}, {"regex", false}, {"ignore_case", true}}}});
  EXPECT_EQ(reply, ok({
                       {{"level", "error"}, {"marks", {{21, 26, "rule"}, {32, 36, "rule"}}}},
                       {{"level", nullptr}, {"marks", {{4, 5, "find"}, {9, 10, "find"}}}},
                       {{"level", "warning"}, {"marks", {{23, 24, "find"}}}},
                       {{"level", "error"},
                        {"marks",
                         {{21, 26, "rule"},
                          {27, 28, "find"},
                          {29, 30, "find"},
                          {36, 37, "find"},
                          {43, 47, "rule"}}}},
                   }))
      << reply;
  // Without rules or find, only levels; `find` may be left out.
  EXPECT_EQ(
      log("line_marks", {{"start", 0}, {"count", 1}, {"scope", "file"}, {"rules", Json::array()}}),
      ok({{{"level", "info"}, {"marks", Json::array()}}}));
}

// Regression: a filtered row could only be numbered by its place in the view, so a line
// number from elsewhere could not be found in it. line_numbers gives each row's file line
// number; checked against the file's own lines, whichever kept, across gaps counted through
// and gaps looked up (a line longer than the counted gap).
TEST(LineCommands, LineNumbersAreTheFileLinesOfTheViewsRows) {
  std::vector<std::string> file_lines;
  for (int i = 0; i < 3000; ++i) {
    file_lines.push_back(i % 7 == 3 ? "ERROR " + std::to_string(i) : "info " + std::to_string(i));
  }
  file_lines[2000] = "info " + std::string(1100 * 1024, 'x');  // a gap of over 1 MiB
  std::string content;
  for (const std::string& line : file_lines) content += line + "\n";
  Opened log(content);
  // Recounts the view's rows from the file directly; an empty word matches every line, just as the
  // view with no rules keeps them all.
  const auto expected = [&](const char* word, std::uint64_t start, std::uint64_t count) {
    Json numbers = Json::array();
    std::uint64_t place = 0;
    for (std::size_t i = 0; i < file_lines.size(); ++i) {
      if (file_lines[i].find(word) == std::string::npos) continue;
      if (place >= start && place < start + count) numbers.push_back(i);
      ++place;
    }
    return ok(numbers);
  };
  // Over the 429 ERROR rows, start 428 gives the last row. Starts 429 and 900 give an empty list
  // rather than an error. A count of 100,001 from 420 is answered with 9 rows, because fewer than
  // the reply limit remain.
  const struct {
    const char* word;  // the include rule; "" for none
    std::uint64_t start, count;
  } cases[] = {
      {"", 0, 5},          {"", 2995, 10},    {"ERROR", 0, 512},
      {"ERROR", 200, 300}, {"ERROR", 428, 1}, {"ERROR", 500, 0},
      {"ERROR", 429, 9},   {"ERROR", 900, 5}, {"ERROR", 420, 100'001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.start));
    // An empty word stores a view with no rules, which keeps every line.
    const Json rules = *c.word ? Json{rule(c.word)} : Json::array();
    ASSERT_TRUE(log("apply_view", {{"rules", rules}}).contains("ok"));
    EXPECT_EQ(log("line_numbers", {{"start", c.start}, {"count", c.count}}),
              expected(c.word, c.start, c.count));
  }
  // A state with no file open refuses before it reads the arguments.
  AppState none;
  EXPECT_EQ(call(none, "line_numbers", {{"start", 0}, {"count", 1}}), error("no file open"));
}

// A log whose level is a letter in a column of its own: found and marked by that column,
// not by words of the message; `exact` finds a level alone.
TEST(LineCommands, LevelsComeFromTheFilesLevelField) {
  Opened log(
      "--------- beginning of main\n"
      "12-14 10:00:00.100  1234  5678 I ActivityManager: Start proc, ERROR none\n"
      "12-14 10:00:00.200  1234  5678 E AndroidRuntime: FATAL EXCEPTION: main\n"
      "12-14 10:00:00.300  1234  5678 D PowerManager: SYSTEM_INFO updated\n"
      "12-14 10:00:00.400  1234  5678 W ActivityManager: slow operation\n"
      "12-14 10:00:00.500  1234  5678 F libc    : Fatal signal 11\n");
  // exact false lets a "warning" search stop at error lines as well. exact true finds only the
  // level asked for.
  auto level = [](const char* name, std::uint64_t from, bool backward, bool exact) {
    return Json{{"level", name},
                {"from", from},
                {"backward", backward},
                {"scope", "view"},
                {"exact", exact}};
  };
  check(log, {
                 {"find_level", level("error", 0, false, false), ok(2)},
                 {"find_level", level("error", 3, false, false), ok(5)},
                 {"find_level", level("warning", 0, false, false), ok(2)},
                 {"find_level", level("warning", 0, false, true), ok(4)},
                 {"find_level", level("warning", 3, true, true), ok(nullptr)},
                 {"find_level", level("error", 4, true, true), ok(2)},
             });
  const Json marks =
      log("line_marks", {{"start", 0}, {"count", 6}, {"scope", "file"}, {"rules", Json::array()}});
  Json levels = Json::array();
  for (const Json& entry : marks["ok"]) levels.push_back(entry["level"]);
  EXPECT_EQ(levels, Json({nullptr, "info", "error", "debug", "warning", "error"}));
}

// With 5 lines, an end of 5 is allowed, but a `from`, `index` or `start` of 5 is not. copy_lines
// is refused at start 5 even with count 0, while start 4, count 0 copies "".
TEST(LineCommands, RefuseBadArgumentsWithTheirTexts) {
  Opened log(kLog);
  // Both a wrong string ("all") and a non-string (1) get this same text.
  const std::string scope = "invalid argument `scope`: expected \"view\" or \"file\"";
  check(
      log,
      {
          {"find_line", find("x", 5, false, "view"),
           error("invalid argument `from`: past the end of the list (5 lines)")},
          {"find_line", find("(", 0, false, "view", true), error("invalid pattern: (")},
          {"count_lines", count("x", 0, 6, "view"),
           error("invalid argument `end`: past the end of the list (5 lines)")},
          {"count_lines", count("x", 3, 2, "view"), error("invalid argument `start`: after `end`")},
          {"find_line", find("x", 0, false, "all"), error(scope)},
          {"find_line",
           {{"pattern", "x"}, {"from", 0}, {"backward", false}, {"scope", "view"}},
           error("missing argument `regex`: expected a boolean")},
          {"find_line",
           {{"pattern", "x"},
            {"regex", 0},
            {"ignore_case", false},
            {"from", 0},
            {"backward", false},
            {"scope", "view"}},
           error("invalid argument `regex`: expected a boolean")},
          {"find_level",
           {{"level", "info"}, {"from", 0}, {"backward", false}, {"scope", "view"}},
           error("invalid argument `level`: expected \"error\" or \"warning\"")},
          {"find_level",
           {{"from", 0}, {"backward", false}, {"scope", "view"}},
           error("missing argument `level`: expected \"error\" or \"warning\"")},
          {"locate",
           {{"index", 5}},
           error("invalid argument `index`: past the end of the list (5 lines)")},
          {"locate",
           {{"index", -1}},
           error("invalid argument `index`: expected an integer from 0 to 18446744073709551615")},
          {"line_detail",
           {{"index", 0}},
           error("missing argument `scope`: expected \"view\" or \"file\"")},
          {"line_detail", {{"index", 0}, {"scope", 1}}, error(scope)},
          {"line_at_time", {{"time", "noon"}}, error("Time must be YYYY-MM-DD[ HH:MM[:SS]]")},
          {"line_at_time", {{"time", ""}}, error("Time must be YYYY-MM-DD[ HH:MM[:SS]]")},
          {"line_marks",
           {{"start", 5}, {"count", 1}, {"scope", "view"}, {"rules", Json::array()}},
           error("invalid argument `start`: past the end of the list (5 lines)")},
          {"line_marks",
           {{"start", 0}, {"count", 1}, {"scope", "view"}, {"rules", {rule("[", false, true)}}},
           error("invalid pattern: [")},
          {"line_marks",
           {{"start", 0},
            {"count", 1},
            {"scope", "view"},
            {"rules", Json::array()},
            {"find", {{"pattern", "("}, {"regex", true}, {"ignore_case", false}}}},
           error("invalid pattern: (")},
          {"line_marks",
           {{"start", 0}, {"count", 1}, {"scope", "view"}, {"rules", Json::array()}, {"find", "x"}},
           error("invalid argument `find`: expected {pattern: string, regex: boolean, "
                 "ignore_case: boolean} or null")},
          {"copy_lines",
           {{"start", 5}, {"count", 0}, {"scope", "file"}},
           error("invalid argument `start`: past the end of the list (5 lines)")},
      });
  // An empty view makes every position an error.
  ASSERT_EQ(log("apply_view", {{"rules", {rule("nowhere")}}})["ok"]["lines"], 0);
  // When the view is empty, file scope still answers, and view_index_at answers 0, the view's
  // length.
  check(log, {
                 {"find_line", find("x", 0, false, "view"),
                  error("invalid argument `from`: past the end of the list (0 lines)")},
                 {"find_line", find("full", 0, false, "file"), ok(1)},
                 {"locate",
                  {{"index", 0}},
                  error("invalid argument `index`: past the end of the list (0 lines)")},
                 {"view_index_at", {{"line", 0}}, ok(0)},
             });
}

// Each command, given valid arguments, reports "no file open" first.
TEST(LineCommands, CheckTheFileFirstThenItsTimestamps) {
  AppState none;
  const std::vector<Case> cases = {
      {"find_line", find("x", 0, false, "view"), error("no file open")},
      {"find_level",
       {{"level", "error"}, {"from", 0}, {"backward", false}, {"scope", "view"}},
       error("no file open")},
      {"fetch_file_lines", {{"start", 0}, {"count", 1}}, error("no file open")},
      {"locate", {{"index", 0}}, error("no file open")},
      {"view_index_at", {{"line", 0}}, error("no file open")},
      {"line_at_time", {{"time", "2024-01-05"}}, error("no file open")},
      {"line_detail", {{"index", 0}, {"scope", "view"}}, error("no file open")},
      {"line_marks",
       {{"start", 0}, {"count", 1}, {"scope", "view"}, {"rules", Json::array()}},
       error("no file open")},
      {"copy_lines", {{"start", 0}, {"count", 1}, {"scope", "view"}}, error("no file open")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(none, c.command, c.args), c.reply) << c.command;

  // Without timestamps, the time command fails as a time range does.
  Opened plain("no stamps here\n");
  // A file without stamps refuses a time range; line_at_time must give that same error. The error
  // comes even for "noon", so the missing stamps are checked before the time text is parsed.
  const Json range = plain("apply_view", {{"rules", Json::array()}, {"from", "2024-01-05"}});
  ASSERT_TRUE(range.contains("error"));
  EXPECT_EQ(plain("line_at_time", {{"time", "2024-01-05"}}), range);
  EXPECT_EQ(plain("line_at_time", {{"time", "noon"}}), range);
}

// 100,001 lines of "x", one more than the copy limit allows.
TEST(LineCommands, CopyRefusesMoreThanItsLimit) {
  std::string content;
  for (int i = 0; i < 100'001; ++i) content += "x\n";
  Opened many(content);
  const std::string refused = "too many lines to copy: at most 100,000 lines or 64 MiB at once";
  EXPECT_EQ(many("copy_lines", {{"start", 0}, {"count", 100'001}, {"scope", "view"}}),
            error(refused));
  // From start 1 only 100,000 lines remain, so this copy is allowed. It yields 100,000 times
  // "x\n", which is 200,000 bytes.
  const Json copied = many("copy_lines", {{"start", 1}, {"count", 200'000}, {"scope", "file"}});
  ASSERT_TRUE(copied.contains("ok"));
  EXPECT_EQ(copied["ok"].get<std::string>().size(), 200'000u);
}

// Regression: fetch_lines asked for 4,000,000 lines, or line_marks for 10,000,000, built a
// reply that memory could not hold and ended the program. A reply holds at most 100,000
// lines; asking for more is refused only where the list holds more from `start`.
TEST(LineCommands, RepliesRefuseMoreLinesThanTheyHoldAtOnce) {
  // The same 100,001 one-byte lines: the limit is passed by one from start 0 but not from start 1.
  std::string content;
  for (int i = 0; i < 100'001; ++i) content += "x\n";
  Opened many(content);
  const std::string fetch = "too many lines to fetch: at most 100,000 lines at once";
  const std::string mark = "too many lines to mark: at most 100,000 lines at once";
  auto marks = [](std::uint64_t start, std::uint64_t count) {
    return Json{{"start", start},
                {"count", count},
                {"scope", "file"},
                {"rules", Json::array()},
                {"find", nullptr}};
  };
  struct Row {
    const char* command;
    Json args;
    std::string error;  // empty: answered
    std::size_t lines;  // of the answer
  };
  // A start at the end (100,001) answers with no lines rather than an error. fetch_file_lines from
  // 2 leaves 99,999 lines.
  const Row rows[] = {
      {"fetch_lines", {{"start", 0}, {"count", 4'000'000}}, fetch, 0},
      {"fetch_lines", {{"start", 0}, {"count", 100'001}}, fetch, 0},
      {"fetch_lines", {{"start", 0}, {"count", 100'000}}, "", 100'000},
      {"fetch_lines", {{"start", 1}, {"count", 4'000'000}}, "", 100'000},
      {"fetch_lines", {{"start", 100'001}, {"count", 4'000'000}}, "", 0},
      {"fetch_file_lines", {{"start", 0}, {"count", 10'000'000}}, fetch, 0},
      {"fetch_file_lines", {{"start", 2}, {"count", 10'000'000}}, "", 99'999},
      {"line_marks", marks(0, 10'000'000), mark, 0},
      {"line_marks", marks(0, 100'001), mark, 0},
      {"line_marks", marks(1, 10'000'000), "", 100'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    const Json reply = many(row.command, row.args);
    // An empty error text means the row expects an answer of `lines` entries.
    if (!row.error.empty()) {
      EXPECT_EQ(reply, error(row.error));
    } else {
      ASSERT_TRUE(reply.contains("ok")) << reply;
      EXPECT_EQ(reply["ok"].size(), row.lines);
    }
  }
}

// Regression guard: a file truncated under the map reads as zeros; every command still
// answers, without stepping past the map.
TEST(LineCommands, AFileTruncatedUnderTheMapStillAnswers) {
  // 3000 stamped ERROR lines, whose seconds run from 10 to 59.
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    content += "2024-01-05T10:00:" + std::to_string(10 + i % 50) + "Z ERROR line " +
               std::to_string(i) + "\n";
  }
  Opened log(content);
  ASSERT_TRUE(log("apply_view", {{"rules", {rule("line 2")}}}).contains("ok"));
  // The cut leaves a third of the bytes on disk while the open state still holds the old extent.
  ASSERT_EQ(truncate(log.file.path().c_str(), static_cast<off_t>(content.size() / 3)), 0);
  const std::vector<Case> calls = {
      {"find_line", find("line 2999", 0, false, "file"), ok(nullptr)},
      {"find_line", find("line", 2999, true, "file"), {}},
      {"find_level",
       {{"level", "error"}, {"from", 1000}, {"backward", false}, {"scope", "view"}},
       {}},
      {"fetch_file_lines", {{"start", 2990}, {"count", 20}}, {}},
      {"locate", {{"index", 1000}}, {}},
      {"view_index_at", {{"line", 2999}}, {}},
      {"line_at_time", {{"time", "2024-01-05 10:00:59"}}, {}},
      {"line_detail", {{"index", 2999}, {"scope", "file"}}, {}},
      {"line_marks",
       {{"start", 1000}, {"count", 512}, {"scope", "view"}, {"rules", {rule("line")}}},
       {}},
      {"copy_lines", {{"start", 2000}, {"count", 1000}, {"scope", "file"}}, {}},
  };
  for (const Case& c : calls) {
    SCOPED_TRACE(c.command);
    const Json reply = log(c.command, c.args);
    EXPECT_TRUE(reply.contains("ok")) << reply;
    // A null expected reply skips the exact comparison.
    if (!c.reply.is_null()) {
      EXPECT_EQ(reply, c.reply);
    }
  }
}

TEST(LineCommands, AllOnlyRead) {
  // Every line command must appear in the list read_commands() returns.
  const std::vector<std::string> reads = read_commands();
  for (const char* name :
       {"find_line", "find_level", "fetch_file_lines", "locate", "view_index_at", "line_at_time",
        "line_detail", "line_marks", "copy_lines", "line_numbers"}) {
    EXPECT_NE(std::find(reads.begin(), reads.end(), name), reads.end()) << name;
  }
}

}  // namespace
}  // namespace quorvel::app
