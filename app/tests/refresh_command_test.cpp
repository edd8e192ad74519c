// refresh through the dispatcher, held to opening the grown file anew: the description,
// every line, and the stored view against apply_view with the same rules and range; its
// errors, after which nothing changed; and a writer appending while the changes run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

Json rule(const char* pattern, bool exclude = false, bool regex = false) {
  return {{"pattern", pattern}, {"exclude", exclude}, {"regex", regex}, {"ignore_case", false}};
}

// Everything a user can see of a state: every line of the file, and of the view with the
// place of each.
struct Seen {
  Json file_lines;
  Json view_lines;
  std::vector<Json> places;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(AppState& state, std::uint64_t file_lines, std::uint64_t view_lines) {
  Seen s;
  s.file_lines = call(state, "fetch_file_lines", {{"start", 0}, {"count", file_lines + 1}});
  s.view_lines = call(state, "fetch_lines", {{"start", 0}, {"count", view_lines + 1}});
  for (std::uint64_t i = 0; i < view_lines; ++i) {
    s.places.push_back(call(state, "locate", {{"index", i}}));
  }
  return s;
}

// The description an open gives, without what differs from one run to the next.
Json without_time(Json meta) {
  meta.erase("index_ms");
  return meta;
}

// The log's whole lines as a refresh takes them in: up to its last line feed past
// `mapped` bytes, or the `mapped` bytes when none came.
std::string taken_in(const std::string& content, std::size_t mapped) {
  const std::size_t lf = content.rfind('\n');
  return lf == std::string::npos || lf + 1 <= mapped ? content.substr(0, mapped)
                                                     : content.substr(0, lf + 1);
}

// Checks the state refreshed over `path`, whose refresh replied `reply`, against a fresh
// open of `expected` (the bytes it should have taken in), with `view` (apply_view's
// arguments, or null) applied to both; `before_lines` is the line count before the refresh.
void expect_like_fresh_open(AppState& state, const Json& reply, const std::string& path,
                            const std::string& expected, const Json& view,
                            std::uint64_t before_lines) {
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  TempFile copy(expected);
  AppState fresh;
  Json opened = call(fresh, "open_file", {{"path", copy.path()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  Json meta = without_time(opened["ok"]);
  meta["path"] = path;
  const std::uint64_t total = meta["total_lines"];
  std::uint64_t view_lines = total;
  if (!view.is_null()) {
    const Json applied = call(fresh, "apply_view", view);
    ASSERT_TRUE(applied.contains("ok")) << applied.dump();
    view_lines = applied["ok"]["lines"];
  }
  meta["appended_lines"] = total - before_lines;
  meta["view_lines"] = view_lines;
  Json got = reply["ok"];
  EXPECT_TRUE(got.contains("index_ms"));
  EXPECT_EQ(without_time(got), meta);  // the same keys, in the same order
  EXPECT_EQ(seen(state, total, view_lines), seen(fresh, total, view_lines));
}

struct Case {
  const char* what;
  std::string initial;
  std::vector<std::string> appends;  // each followed by a refresh
  Json view;                         // apply_view's arguments before the first, or null
};

const char* const kIso =
    "2024-01-05T10:00:00Z INFO start\n"
    "2024-01-05T10:00:05Z ERROR disk full\n"
    "    at trace line\n"
    "2024-01-05T10:00:10Z INFO retry\n";

std::string iso_lines(int from_second, int count, const char* word) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "2024-01-05T10:%02d:%02dZ %s %d\n", (from_second + i) / 60,
                  (from_second + i) % 60, word, i);
    text += line;
  }
  return text;
}

TEST(Refresh, TakesInWhatAFreshOpenWouldShow) {
  const Json includes = {{"rules", {rule("ERROR")}}};
  const Case cases[] = {
      {"no view, whole lines", "a\nb\n", {"c\nd\n"}, nullptr},
      {"nothing appended", "a\nb\n", {""}, nullptr},
      {"a partial line is left until its line feed", "a\n", {"b", "c\nd", "\n"}, nullptr},
      {"the mapped last line completed", "a\nb", {"c\nd\n"}, nullptr},
      {"the mapped last line still partial", "a\nb", {"cd"}, nullptr},
      {"CR LF split across the old end", "a\r\nb\r", {"\nc\r\n"}, nullptr},
      {"several appends", "x\n", {"1\n", "2\n3\n", "4", "\n5\n"}, nullptr},
      {"more than a block", "first\n", {std::string(2500, '\n'), "last\n"}, nullptr},
      {"an include rule", "ERROR a\nINFO b\n", {"INFO c\nERROR d\n", "ERROR e\n"}, includes},
      {"an exclude rule",
       "ERROR a\nINFO b\n",
       {"INFO c\nERROR d\nINFO e\n"},
       {{"rules", {rule("ERROR", true)}}}},
      {"a view line that was partial is tested again",
       "ERROR a\nERROR b",
       {" no longer\nERROR c\n"},
       {{"rules", {rule("b$", false, true)}}}},
      {"a view line partial then passing", "x\nERR", {"OR now\n"}, {{"rules", {rule("ERROR")}}}},
      {"no lines in the view before", "INFO a\n", {"ERROR b\n"}, includes},
      {"a range open at its end",
       kIso,
       {iso_lines(20, 5, "INFO"), "    continued\n", iso_lines(30, 3, "ERROR")},
       {{"rules", Json::array()}, {"from", "2024-01-05 10:00:05"}}},
      {"a range that ends before the new lines",
       kIso,
       {iso_lines(20, 5, "INFO")},
       {{"rules", Json::array()}, {"to", "2024-01-05 10:00:05"}}},
      {"a range that begins after the old lines",
       kIso,
       {iso_lines(20, 5, "INFO"), iso_lines(40, 5, "ERROR")},
       {{"rules", {rule("ERROR")}}, {"from", "2024-01-05 10:00:30"}}},
      {"a range that ends among the new lines",
       kIso,
       {iso_lines(20, 30, "INFO") + "    trace\n" + iso_lines(50, 5, "INFO")},
       {{"rules", Json::array()}, {"from", "2024-01-05 10:00:05"}, {"to", "2024-01-05 10:00:30"}}},
      {"a range and an old last line stamped later than the new ones",
       "2024-01-05T10:00:00Z a\n2024-01-05T10:00:50Z b",
       {" c\n2024-01-05T10:00:10Z d\n"},
       {{"rules", Json::array()}, {"from", "2024-01-05 10:00:05"}}},
      // Regression: the format found in the first lines was kept, where an open of the grown
      // file finds another.
      {"the format read anew", iso_lines(0, 2, "INFO"), {"plain\nplain\nplain\nplain\n"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.initial);
    AppState state;
    Json opened = call(state, "open_file", {{"path", file.path()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    if (!c.view.is_null()) {
      ASSERT_TRUE(call(state, "apply_view", c.view).contains("ok"));
    }
    std::string content = c.initial;
    std::size_t mapped = content.size();
    std::uint64_t lines = opened["ok"]["total_lines"];
    for (const std::string& appended : c.appends) {
      file.append(appended);
      content += appended;
      const Json reply = call(state, "refresh");
      const std::string expected = taken_in(content, mapped);
      expect_like_fresh_open(state, reply, file.path(), expected, c.view, lines);
      if (testing::Test::HasFailure()) return;
      mapped = expected.size();
      lines = reply["ok"]["total_lines"];
    }
  }
}

// A view found by finding text in the file and in new lines agrees with the one found anew,
// however the appends cut the lines.
TEST(Refresh, RandomAppendsKeepTheViewAsApplyViewMakesIt) {
  std::mt19937 rng(5);
  const char* const words[] = {"ERROR", "INFO", "x", "\r", "ERR", "OR", " "};
  const Json view = {{"rules", {rule("ERROR"), rule("x", true)}}};
  std::string content = "start\n";
  TempFile file(content);
  AppState state;
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  ASSERT_TRUE(call(state, "apply_view", view).contains("ok"));
  std::size_t mapped = content.size();
  std::uint64_t lines = 1;
  for (int round = 0; round < 40; ++round) {
    std::string appended;
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) {
      appended += rng() % 4 == 0 ? "\n" : words[rng() % std::size(words)];
    }
    file.append(appended);
    content += appended;
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Json reply = call(state, "refresh");
    const std::string expected = taken_in(content, mapped);
    expect_like_fresh_open(state, reply, file.path(), expected, view, lines);
    if (testing::Test::HasFailure()) return;
    mapped = expected.size();
    lines = reply["ok"]["total_lines"];
  }
}

TEST(Refresh, FailsWithoutChangingAnythingWhenTheLogIsGone) {
  const std::string initial = "ERROR one\nINFO two\nERROR three\n";
  struct Gone {
    const char* what;
    void (*change)(const TempFile& file);
    const char* error;
  };
  const Gone cases[] = {
      {"truncated", [](const TempFile& file) { ASSERT_EQ(truncate(file.path().c_str(), 4), 0); },
       "the log was truncated: reload it to see what it holds now"},
      {"replaced by a rename",
       [](const TempFile& file) {
         const std::string other = file.dir() + "/other";
         { std::ofstream(other) << "ERROR one\nINFO two\nERROR three\nERROR four\n"; }
         ASSERT_EQ(std::rename(other.c_str(), file.path().c_str()), 0);
       },
       "the log was replaced by another file: reload it to see the new one"},
      {"deleted", [](const TempFile& file) { ASSERT_EQ(unlink(file.path().c_str()), 0); },
       "the log was deleted"},
      // Regression: a file cut and written again past its old size (a copy-and-truncate
      // rotation) was taken in as grown, with lines it does not hold.
      {"cut and written again past its end",
       [](const TempFile& file) { file.write("INFO uno\nERROR dos\nINFO tres\nERROR cuatro\n"); },
       "the log was truncated: reload it to see what it holds now"},
      {"cut, then written at the writer's old place after a hole of zeros",
       [](const TempFile& file) {
         ASSERT_EQ(truncate(file.path().c_str(), 0), 0);
         const int fd = ::open(file.path().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string line = "ERROR five\n";
         EXPECT_EQ(pwrite(fd, line.data(), line.size(), 40), static_cast<ssize_t>(line.size()));
         ::close(fd);
       },
       "the log was truncated: reload it to see what it holds now"},
      {"written again to the same size",
       [](const TempFile& file) { file.write("ERROR uno\nINFO dos\nERROR tres\nERROR four\n"); },
       "the log was truncated: reload it to see what it holds now"},
  };
  for (const Gone& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(initial);
    AppState state;
    ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
    ASSERT_TRUE(call(state, "apply_view", {{"rules", {rule("ERROR")}}}).contains("ok"));
    file.append("ERROR four\n");
    c.change(file);
    const std::uint64_t version = state.version();
    EXPECT_EQ(call(state, "refresh"), (Json{{"error", c.error}}));
    EXPECT_EQ(state.version(), version);
    // Still the list as mapped (the truncated file reads as zeros past its end).
    EXPECT_EQ(call(state, "fetch_lines", {{"start", 0}, {"count", 10}})["ok"].size(), 2u);
    EXPECT_EQ(call(state, "refresh"), (Json{{"error", c.error}}));
  }
  AppState empty;
  EXPECT_EQ(call(empty, "refresh"), (Json{{"error", "no file open"}}));
}

// Pages of the map that a truncation turned into zeros stay zeros when the file grows back:
// a refresh then refuses, since what it would show is no longer what the file holds.
TEST(Refresh, ARepairedMapIsTruncatedEvenWhenTheFileGrewBack) {
  std::string content;
  for (int i = 0; content.size() < 64 * 1024; ++i) content += "line " + std::to_string(i) + "\n";
  TempFile file(content);
  AppState state;
  const Json opened = call(state, "open_file", {{"path", file.path()}});
  ASSERT_TRUE(opened.contains("ok"));
  const std::uint64_t last = opened["ok"]["total_lines"].get<std::uint64_t>() - 1;
  ASSERT_EQ(truncate(file.path().c_str(), 0), 0);
  // Reading the last line meets the cut: the guard puts zeros in its place.
  EXPECT_NE(call(state, "fetch_lines", {{"start", last}, {"count", 1}})["ok"][0],
            "line " + std::to_string(last));
  file.write(content + "more\n");
  EXPECT_EQ(call(state, "refresh"),
            (Json{{"error", "the log was truncated: reload it to see what it holds now"}}));
}

// Lines appended all the while by another program: every change sees whole lines only,
// and once the writer is done and a last refresh ran, the view is apply_view's.
TEST(Refresh, AWriterAppendingWhileRefreshApplyAndExportRun) {
  TempFile file("line 0 ERROR\n");
  const std::string out = file.dir() + "/out.log";
  AppState state;
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  const Json view = {{"rules", {rule("ERROR")}}};
  ASSERT_TRUE(call(state, "apply_view", view).contains("ok"));
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const int fd = ::open(file.path().c_str(), O_WRONLY | O_APPEND);
    for (int i = 1; i < kLines; ++i) {
      // Each line in two writes, so that a refresh can see one half of it.
      const std::string head = "line " + std::to_string(i);
      const std::string tail = i % 3 == 0 ? " ERROR\n" : " INFO\n";
      EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
      EXPECT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    }
    ::close(fd);
    done = true;
  });
  std::uint64_t lines = 1;
  for (int round = 0; !done || round < 3; ++round) {
    const Json refreshed = call(state, "refresh");
    ASSERT_TRUE(refreshed.contains("ok")) << refreshed.dump();
    const std::uint64_t now = refreshed["ok"]["total_lines"];
    EXPECT_EQ(now, lines + refreshed["ok"]["appended_lines"].get<std::uint64_t>());
    lines = now;
    // The last line taken in is whole.
    const Json last = call(state, "fetch_file_lines", {{"start", lines - 1}, {"count", 1}});
    const std::string text = last["ok"][0];
    EXPECT_TRUE(text.ends_with("ERROR") || text.ends_with("INFO")) << text;
    if (round % 5 == 0) {
      ASSERT_TRUE(call(state, "apply_view", view).contains("ok"));
    }
    if (round % 7 == 0) {
      ASSERT_TRUE(call(state, "export_view", {{"out", out}}).contains("ok"));
    }
  }
  writer.join();
  const Json last = call(state, "refresh");
  ASSERT_TRUE(last.contains("ok"));
  EXPECT_EQ(last["ok"]["total_lines"], kLines);
  std::ifstream in(file.path());
  std::stringstream whole;
  whole << in.rdbuf();
  expect_like_fresh_open(state, call(state, "refresh"), file.path(), whole.str(), view, kLines);
}

}  // namespace
}  // namespace quorvel::app
