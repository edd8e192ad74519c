// The timeline command through the dispatcher: its result over the whole file and over a
// stored view, what it keeps per open file, and its error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/texts.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

Json error(const std::string& text) {
  return {{"error", text}};
}

Json rule(const char* pattern, bool exclude = false) {
  return {{"pattern", pattern}, {"exclude", exclude}, {"regex", false}, {"ignore_case", false}};
}

// Line 0 has no time and counts in the first interval, line 2 at line 1's time; line 4 goes
// back in time; the last line ends without a line feed.
const char* const kLog =
    "started without a time\n"
    "2024-01-05T10:00:00Z INFO start\n"
    "    at trace line\n"
    "2024-01-05T10:00:09Z ERROR disk full\n"
    "2024-01-05T10:00:04Z WARN late\r\n"
    "2024-01-05T10:00:10Z INFO end";

struct Opened {
  TempFile file;
  AppState state;
  explicit Opened(std::string content) : file(content) {
    EXPECT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  }
  Json operator()(std::string_view name, const Json& args) { return call(state, name, args); }
};

Json timeline(std::uint64_t seconds, const Json& file, const Json& view) {
  Json result = Json::object();
  result["from"] = "2024-01-05 10:00:00";
  result["to"] = "2024-01-05 10:00:10";
  result["seconds"] = seconds;
  result["file"] = file;
  result["view"] = view;
  result["out_of_order"] = 1;
  Json step = Json::object();
  step["line"] = 4;
  step["time"] = "2024-01-05 10:00:04";
  step["before"] = "2024-01-05 10:00:09";
  result["backwards"] = Json::array({step});
  return {{"ok", result}};
}

TEST(TimelineCommand, CountsTheFileAndTheViewPerInterval) {
  Opened log(kLog);
  const Json eleven = {3, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
  struct Case {
    Json rules;  // null: no view stored
    std::uint32_t buckets;
    Json reply;
  };
  const Case cases[] = {
      {nullptr, 2, timeline(6, {4, 2}, {4, 2})},  // [10:00:00, 10:00:06), [10:00:06, 10:00:12)
      {nullptr, 1, timeline(11, {6}, {6})},
      {nullptr, 11, timeline(1, eleven, eleven)},
      {nullptr, 100'000, timeline(1, eleven, eleven)},
      {Json::array({rule("ERROR")}), 2, timeline(6, {4, 2}, {0, 1})},
      {Json::array({rule("INFO", true)}), 2, timeline(6, {4, 2}, {3, 1})},
      {Json::array({rule("INFO", true)}), 11,
       timeline(1, eleven, {2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})},
      {Json::array({rule("nowhere")}), 2, timeline(6, {4, 2}, {0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules.dump() + " " + std::to_string(c.buckets));
    if (!c.rules.is_null()) {
      ASSERT_TRUE(log("apply_view", {{"rules", c.rules}}).contains("ok"));
    }
    EXPECT_EQ(log("timeline", {{"buckets", c.buckets}}), c.reply);
  }
}

// Regression guard: what is kept of a file's times belongs to that file; another file
// opened after it is read afresh.
TEST(TimelineCommand, KeepsTheStampsOfEachOpenFileApart) {
  Opened log(kLog);
  ASSERT_EQ(log("timeline", {{"buckets", 2}}), timeline(6, {4, 2}, {4, 2}));
  TempFile other("2024-03-01T00:00:00Z a\n2024-03-01T00:00:01Z b\n", "other.log");
  ASSERT_TRUE(log("open_file", {{"path", other.path()}}).contains("ok"));
  const Json reply = log("timeline", {{"buckets", 2}});
  EXPECT_EQ(reply["ok"]["from"], "2024-03-01 00:00:00");
  EXPECT_EQ(reply["ok"]["to"], "2024-03-01 00:00:01");
  EXPECT_EQ(reply["ok"]["file"], Json({1, 1}));
  EXPECT_EQ(reply["ok"]["out_of_order"], 0);
  EXPECT_EQ(reply["ok"]["backwards"], Json::array());
}

TEST(TimelineCommand, RefusesBadArgumentsAndFilesWithoutTimes) {
  const std::string expected = "an integer from 1 to 100000";
  AppState none;
  EXPECT_EQ(call(none, "timeline", {{"buckets", 400}}), error("no file open"));
  EXPECT_EQ(call(none, "timeline", Json::object()),
            error("missing argument `buckets`: expected " + expected));

  Opened log(kLog);
  for (const Json& buckets : {Json(0), Json(100'001), Json(-1), Json(2.5), Json("10"), Json(true),
                              Json(nullptr), Json(18446744073709551615ull)}) {
    EXPECT_EQ(log("timeline", {{"buckets", buckets}}),
              error("invalid argument `buckets`: expected " + expected))
        << buckets;
  }

  // Without timestamps it fails as a time range does.
  Opened plain("no stamps here\n");
  const Json range = plain("apply_view", {{"rules", Json::array()}, {"from", "2024-01-05"}});
  ASSERT_TRUE(range.contains("error"));
  EXPECT_EQ(plain("timeline", {{"buckets", 400}}), range);
}

// Regression: a JSON log stamped -1e300 and 1e300 ended the session with one interval
// (SIGFPE) and answered years past 292 billion with two. Such stamps are no time.
TEST(TimelineCommand, StampsBeyondTheCalendarAreNoTime) {
  Opened absurd("{\"ts\":-1e300}\n{\"ts\":1e300}\n");
  Opened around("{\"ts\":-1e300}\n{\"ts\":1700000000}\n{\"ts\":1e300}\n");
  for (const int buckets : {1, 2, 100'000}) {
    SCOPED_TRACE(buckets);
    EXPECT_EQ(absurd("timeline", {{"buckets", buckets}}), error(kNoTimestamps));
    const Json got = around("timeline", {{"buckets", buckets}});
    ASSERT_TRUE(got.contains("ok")) << got;
    EXPECT_EQ(got["ok"]["from"], "2023-11-14 22:13:20");
    EXPECT_EQ(got["ok"]["to"], "2023-11-14 22:13:20");
    EXPECT_EQ(got["ok"]["seconds"], 1);
    EXPECT_EQ(got["ok"]["file"], Json::array({3}));
  }
}

TEST(TimelineCommand, OnlyReads) {
  const std::vector<std::string> reads = read_commands();
  EXPECT_NE(std::find(reads.begin(), reads.end(), "timeline"), reads.end());
}

}  // namespace
}  // namespace quorvel::app
