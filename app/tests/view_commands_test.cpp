// apply_view and export_view through the dispatcher: the order of their checks, what
// they store, and readers that never see half a view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/core/view/detail/view_memory.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

Json rule(const char* pattern, bool exclude = false, bool regex = false, bool ignore_case = false) {
  return {
      {"pattern", pattern}, {"exclude", exclude}, {"regex", regex}, {"ignore_case", ignore_case}};
}

const char* const kIsoLog =
    "2024-01-05T10:00:00Z INFO start\n"
    "2024-01-05T10:00:05Z ERROR disk full\n"
    "    at trace line\n"
    "2024-01-05T10:00:10Z INFO retry\n"
    "2024-01-05T10:00:15Z error again\n";

struct Opened {
  TempFile file;
  AppState state;
  explicit Opened(std::string content) : file(content) {
    EXPECT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  }
  Json view(Json args) { return call(state, "apply_view", args); }
  Json lines() { return call(state, "fetch_lines", {{"start", 0}, {"count", 100}})["ok"]; }
};

TEST(ApplyView, RulesRangesAndWhatIsStored) {
  struct Case {
    const char* what;
    Json args;
    Json meta_lines_filtered;  // [lines, filtered]
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no rules, no range: the whole file", {{"rules", Json::array()}}, {5, false}, {}},
      {"plain include",
       {{"rules", {rule("ERROR")}}},
       {1, true},
       {"2024-01-05T10:00:05Z ERROR disk full"}},
      {"ignore case", {{"rules", {rule("ERROR", false, false, true)}}}, {2, true}, {}},
      {"array form of a rule", {{"rules", {{"INFO", true, false, false}}}}, {3, true}, {}},
      {"nothing matches: an empty list", {{"rules", {rule("nope")}}}, {0, true}, {}},
      {"range keeps continuation lines",
       {{"rules", Json::array()}, {"from", "2024-01-05 10:00:05"}, {"to", "2024-01-05 10:00:05"}},
       {2, true},
       {"2024-01-05T10:00:05Z ERROR disk full", "    at trace line"}},
      {"blank From is no bound but still a range",
       {{"rules", Json::array()}, {"from", "  "}},
       {5, true},
       {}},
      {"null bounds are no range",
       {{"rules", Json::array()}, {"from", nullptr}, {"to", nullptr}},
       {5, false},
       {}},
      {"From after To",
       {{"rules", Json::array()}, {"from", "2024-01-06"}, {"to", "2024-01-05"}},
       {0, true},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened log(kIsoLog);
    const Json reply = log.view(c.args);
    ASSERT_TRUE(reply.contains("ok")) << reply;
    const Json& meta = reply["ok"];
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"lines", "elapsed_ms", "filtered"}));
    EXPECT_EQ(meta["lines"], c.meta_lines_filtered[0]);
    EXPECT_EQ(meta["filtered"], c.meta_lines_filtered[1]);
    EXPECT_EQ(log.lines().size(), meta["lines"].get<std::size_t>());
    if (!c.lines.empty()) {
      EXPECT_EQ(log.lines(), Json(c.lines));
    }
  }
}

TEST(ApplyView, ChecksInOrderAndKeepsThePreviousViewOnError) {
  const std::string bad_format = "From must be YYYY-MM-DD[ HH:MM[:SS]]";
  struct Case {
    const char* content;  // nullptr: no file open
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, {{"rules", {rule("(", false, true)}}}, "invalid pattern: ("},
      {nullptr, {{"rules", Json::array()}}, "no file open"},
      {"plain\n",
       {{"rules", Json::array()}, {"to", ""}},
       "no timestamps detected in this file, so time ranges aren't available"},
      {kIsoLog, {{"rules", Json::array()}, {"from", "yesterday"}, {"to", "never"}}, bad_format},
      {kIsoLog,
       {{"rules", Json::array()}, {"to", "2024-01-05 24:00"}},
       "To must be YYYY-MM-DD[ HH:MM[:SS]]"},
      {kIsoLog,
       {{"rules", {rule("a"), rule("[", false, true), rule("(", false, true)}}},
       "invalid pattern: ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (!c.content) {
      AppState state;
      EXPECT_EQ(call(state, "apply_view", c.args), Json({{"error", c.error}}));
      continue;
    }
    Opened log(c.content);
    ASSERT_TRUE(log.view({{"rules", {rule("t")}}}).contains("ok"));
    const Json before = log.lines();
    EXPECT_EQ(log.view(c.args), Json({{"error", c.error}}));
    EXPECT_EQ(log.lines(), before);
  }
}

// Regression: a view of more lines than memory could hold grew until the kernel killed
// the process. It fails with a text, and the view before it stays for reading and export.
TEST(ApplyView, AViewBeyondTheMemoryAvailableFailsAndThePreviousViewStays) {
  std::string content;
  // Lines "common" and "other" take turns, so a view of either is runs of a line each.
  for (int i = 0; i < 20000; ++i) {
    content += "2024-01-05T10:00:00Z " +
               std::string(i % 1000 ? (i % 2 ? "common " : "other ") : "rare ") +
               std::to_string(i) + "\n";
  }
  Opened log(content);
  ASSERT_EQ(log.view({{"rules", {rule("rare")}}})["ok"]["lines"], 20);
  const Json before = log.lines();
  const std::string out = log.file.dir() + "/slice.log";

  detail::set_view_memory_limit(20'000);  // the 10,000 lines "common" take about 40 kB
  const Json too_many[] = {
      {{"rules", {rule("common")}}},
      {{"rules", {rule("common")}}, {"from", "2024-01-05"}},
  };
  for (const Json& args : too_many) {
    SCOPED_TRACE(args.dump());
    const Json reply = log.view(args);
    const std::string text = reply.value("error", "");
    EXPECT_TRUE(text.starts_with("not enough memory for a view of this many lines (about ") &&
                text.ends_with(" needed, 20 kB available)"))
        << reply;
    EXPECT_EQ(log.lines(), before);
    EXPECT_EQ(call(log.state, "export_view", {{"out", out}}), Json({{"ok", 20}}));
    EXPECT_EQ(test_support::read_all(out).find("common"), std::string::npos);
  }
  detail::set_view_memory_limit(0);
}

TEST(ApplyView, RefusesMalformedRules) {
  Opened log(kIsoLog);
  const Json bad[] = {
      Json::object(),
      {{"rules", "ERROR"}},
      {{"rules", {{{"pattern", "a"}, {"exclude", false}, {"regex", false}}}}},
      {{"rules", {{{"pattern", "a"}, {"exclude", 0}, {"regex", false}, {"ignore_case", false}}}}},
      {{"rules",
        {{{"pattern", nullptr}, {"exclude", false}, {"regex", false}, {"ignore_case", false}}}}},
      {{"rules", {{"a", false, false}}}},
      {{"rules", {{"a", false, false, false, false}}}},
      {{"rules", {42}}},
      {{"rules", Json::array()}, {"from", 20240105}},
      parse_json(R"({"rules": [{"pattern": "a", "pattern": "b", "exclude": false, "regex": false,
                                "ignore_case": false}]})"),
      parse_json(R"({"rules": [], "rules": []})"),
  };
  for (const Json& args : bad) {
    const Json reply = log.view(args);
    ASSERT_TRUE(reply.contains("error")) << args;
    const std::string text = reply["error"];
    EXPECT_TRUE(text.find("`rules`") != std::string::npos ||
                text.find("`from`") != std::string::npos)
        << text;
  }
  // Unknown keys are ignored.
  Json extra = rule("ERROR");
  extra["colour"] = "red";
  EXPECT_EQ(log.view({{"rules", {extra}}})["ok"]["lines"], 1);
}

TEST(ApplyView, HugePatternsAndManyRules) {
  Opened log(kIsoLog);
  const std::string huge(1 << 20, 'a');
  EXPECT_EQ(log.view({{"rules", {rule(huge.c_str())}}})["ok"]["lines"], 0);
  // Beyond the regex engine's limits: refused like any invalid pattern, named in full.
  const Json refused = log.view({{"rules", {rule(huge.c_str(), false, false, true)}}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 200);
  EXPECT_EQ(refused["error"], "invalid pattern: " + huge);

  Json many = Json::array();
  for (int i = 0; i < 10000; ++i) many.push_back(rule(i % 2 ? "INFO" : "2024", false, i % 3 == 0));
  many.push_back(rule("retry", true));
  EXPECT_EQ(log.view({{"rules", many}})["ok"]["lines"], 1);
  EXPECT_EQ(log.lines(), Json({"2024-01-05T10:00:00Z INFO start"}));
}

// Timestamps out of order break the binary search's assumption but nothing else: the
// window is still found, no error, lines inside kept whatever their stamps say.
TEST(ApplyView, UnsortedTimestamps) {
  Opened log(
      "2024-01-05T10:00:30Z late\n"
      "2024-01-05T10:00:10Z early\n"
      "2024-01-05T10:00:20Z middle\n"
      "2024-01-05T10:00:05Z earliest\n");
  const Json meta = log.view(
      {{"rules", Json::array()}, {"from", "2024-01-05 10:00:20"}, {"to", "2024-01-05 10:00:30"}});
  ASSERT_TRUE(meta.contains("ok")) << meta;
  // The scan for To runs on past the out-of-order stamps (none is later than To), so the
  // window reaches the end of the file.
  EXPECT_EQ(meta["ok"]["lines"], 4);
}

// Nodes' logs one after another: with range_scan the view keeps every line whose own time
// is in range, rules applied alike; a file in time order keeps the binary search's window
// (the line before its first time stays out, as without range_scan); and a scanned view
// follows the file as it grows.
TEST(ApplyView, RangeScanOfAFileOutOfTimeOrder) {
  const std::string node1 =
      "2024-01-05T10:00:30Z INFO node1 up\n"
      "2024-01-05T10:00:40Z WARN node1 slow\n"
      "    at node1 trace\n";
  const std::string node2 =
      "2024-01-05T10:00:10Z INFO node2 up\n"
      "2024-01-05T10:00:35Z WARN node2 slow\n"
      "    at node2 trace\n"
      "2024-01-05T10:00:50Z INFO node2 done\n";
  Opened log(node1 + node2);
  const Json range = {{"from", "2024-01-05 10:00:35"}, {"to", "2024-01-05 10:00:45"}};
  auto args = [&](Json rules, Json scan) {
    Json a = range;
    a["rules"] = std::move(rules);
    if (!scan.is_null()) a["range_scan"] = scan;
    return a;
  };
  const Json window = log.view(args(Json::array(), nullptr))["ok"];
  EXPECT_FALSE(window.contains("range_scan"));
  // What the search finds: from node 1's 10:00:40 to node 2's 10:00:50, node 2's 10:00:10
  // within it.
  EXPECT_EQ(window["lines"], 5);
  const Json scanned = log.view(args(Json::array(), true))["ok"];
  EXPECT_EQ(scanned["range_scan"], true);
  EXPECT_EQ(log.lines(), Json({"2024-01-05T10:00:40Z WARN node1 slow", "    at node1 trace",
                               "2024-01-05T10:00:35Z WARN node2 slow", "    at node2 trace"}));
  EXPECT_EQ(log.view(args({rule("trace", true)}, true))["ok"]["lines"], 2);
  EXPECT_EQ(log.view(args(Json::array(), false))["ok"]["range_scan"], false);
  EXPECT_TRUE(log.view(args(Json::array(), "yes")).contains("error"));

  // Grown by a third node's lines: the scanned view takes in those in range.
  ASSERT_TRUE(log.view(args(Json::array(), true)).contains("ok"));
  log.file.append("2024-01-05T10:00:00Z INFO node3 up\n2024-01-05T10:00:44Z INFO node3 late\n");
  const Json refreshed = call(log.state, "refresh");
  ASSERT_TRUE(refreshed.contains("ok")) << refreshed;
  EXPECT_EQ(log.lines().size(), 5u);
  EXPECT_EQ(log.lines().back(), "2024-01-05T10:00:44Z INFO node3 late");

  Opened sorted("    at banner\n" + std::string(kIsoLog));
  const Json from_start = {{"rules", Json::array()},
                           {"from", "2024-01-05 10:00:00"},
                           {"to", "2024-01-05 10:00:05"},
                           {"range_scan", true}};
  const Json meta = sorted.view(from_start)["ok"];
  EXPECT_EQ(meta["range_scan"], false);
  EXPECT_EQ(sorted.lines(), Json({"2024-01-05T10:00:00Z INFO start",
                                  "2024-01-05T10:00:05Z ERROR disk full", "    at trace line"}));
}

TEST(ExportView, WritesTheStoredView) {
  Opened log(kIsoLog);
  const std::string out = log.file.dir() + "/slice.log";
  const std::string whole =
      "apply a filter or time range first \u2014 exporting the whole unfiltered file would just be "
      "a copy";
  EXPECT_EQ(call(log.state, "export_view", {{"out", out}}), Json({{"error", whole}}));
  ASSERT_TRUE(log.view({{"rules", Json::array()}}).contains("ok"));
  EXPECT_EQ(call(log.state, "export_view", {{"out", out}}), Json({{"error", whole}}));

  const Json meta = log.view({{"rules", {rule("INFO", true)}}})["ok"];
  EXPECT_EQ(call(log.state, "export_view", {{"out", out}}), Json({{"ok", meta["lines"]}}));
  EXPECT_EQ(test_support::read_all(out),
            "2024-01-05T10:00:05Z ERROR disk full\n    at trace line\n"
            "2024-01-05T10:00:15Z error again\n");

  EXPECT_EQ(call(log.state, "export_view", {{"out", log.file.path()}}),
            Json({{"error", "cannot export into the log that is open: choose another file"}}));
  EXPECT_EQ(call(log.state, "export_view", {{"out", "/dev/full"}}),
            Json({{"error", "No space left on device (os error 28)"}}));
  EXPECT_EQ(test_support::read_all(log.file.path()), kIsoLog);

  // Regression: after another program truncated the log, the export reported success and
  // wrote NUL bytes in place of the lines.
  ASSERT_EQ(truncate(log.file.path().c_str(), 0), 0);
  EXPECT_EQ(call(log.state, "export_view", {{"out", out}}),
            Json({{"error", "the log was truncated while it was being exported"}}));

  AppState empty;
  EXPECT_EQ(call(empty, "export_view", {{"out", out}}), Json({{"error", "no file open"}}));
}

// Readers run while views are computed and replaced: every reply must be one whole view,
// never a mix. Run under ThreadSanitizer in CI.
TEST(ApplyView, ReadersNeverSeeHalfAView) {
  std::string content;
  for (int i = 0; i < 50000; ++i) content += (i % 2 ? "odd " : "even ") + std::to_string(i) + "\n";
  Opened log(content);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        Json lines = call(log.state, "fetch_lines", {{"start", 0}, {"count", 64}})["ok"];
        bool all_odd = true, all_even = true;
        for (const auto& line : lines) {
          const std::string text = line;
          all_odd = all_odd && text.starts_with("odd");
          all_even = all_even && text.starts_with("even");
        }
        if (!lines.empty() && !all_odd && !all_even) {
          // Only the whole file mixes both; it is one of the states too.
          if (lines[0] != "even 0" || lines[1] != "odd 1") ++torn;
        }
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(log.view({{"rules", {rule(i % 3 == 0 ? "odd" : "even")}}}).contains("ok"));
    ASSERT_TRUE(log.view({{"rules", Json::array()}}).contains("ok"));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace quorvel::app
