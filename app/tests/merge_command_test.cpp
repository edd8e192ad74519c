// Several logs opened as one through dispatch(): the merged lines and the file each came
// from, in the whole log and in a view; every command on it as on one file; the refusals;
// and files of two formats read each by its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

Json rule(const char* pattern) {
  return {{"pattern", pattern}, {"exclude", false}, {"regex", false}, {"ignore_case", false}};
}

// Three logs in one folder (the third gzip-compressed), with a cache folder of its own.
struct Fixture {
  TempFile a{
      "2024-01-05T10:00:01Z a one\n"
      "2024-01-05T10:00:04Z a two ERROR\n"
      "    at a two's trace\n",
      "a.log"};
  std::string b = write("b.log", "2024-01-05T10:00:02Z b one ERROR\n2024-01-05T10:00:04Z b two");
  std::string c = gzip("c.log", "2024-01-05T10:00:00Z c zero\n2024-01-05T10:00:03Z c one\n");
  std::string cache = a.dir() + "/cache";
  AppState state;

  Fixture() { setenv("XDG_CACHE_HOME", cache.c_str(), 1); }
  ~Fixture() { unsetenv("XDG_CACHE_HOME"); }

  std::string write(const char* name, const std::string& text) const {
    const std::string path = a.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string gzip(const char* name, const std::string& text) const {
    const std::string path = write(name, text);
    EXPECT_EQ(std::system(("gzip -n '" + path + "'").c_str()), 0);
    return path + ".gz";
  }
  Json open_all() { return call(state, "open_files", {{"paths", {a.path(), b, c}}}); }
};

const char* const kMerged[] = {
    "2024-01-05T10:00:00Z c zero",      "2024-01-05T10:00:01Z a one",
    "2024-01-05T10:00:02Z b one ERROR", "2024-01-05T10:00:03Z c one",
    "2024-01-05T10:00:04Z a two ERROR", "    at a two's trace",
    "2024-01-05T10:00:04Z b two",
};
const int kFileOf[] = {2, 0, 1, 2, 0, 0, 1};

TEST(MergedLog, EveryCommandWorksOnItAsOnOneFile) {
  Fixture f;
  const Json meta = f.open_all();
  ASSERT_TRUE(meta.contains("ok")) << meta;
  EXPECT_EQ(meta["ok"]["path"], f.a.path());
  EXPECT_EQ(meta["ok"]["total_lines"], 7);
  EXPECT_EQ(meta["ok"]["first_ts"], "2024-01-05 10:00:00");
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}})["ok"], Json(kMerged));

  // Which file each line came from, in the whole log and in a view.
  const Json all = call(f.state, "line_marks",
                        {{"start", 0},
                         {"count", 10},
                         {"scope", "file"},
                         {"rules", Json::array()},
                         {"find", nullptr}});
  for (int i = 0; i < 7; ++i) EXPECT_EQ(all["ok"][i]["file"], kFileOf[i]) << i;
  ASSERT_EQ(call(f.state, "apply_view", {{"rules", {rule("ERROR")}}})["ok"]["lines"], 2);
  const Json view = call(f.state, "line_marks",
                         {{"start", 0},
                          {"count", 10},
                          {"scope", "view"},
                          {"rules", Json::array()},
                          {"find", nullptr}});
  EXPECT_EQ(view["ok"][0]["file"], 1);
  EXPECT_EQ(view["ok"][1]["file"], 0);

  // A time window, an export, the timeline and the files' facts.
  ASSERT_EQ(call(f.state, "apply_view",
                 {{"rules", Json::array()},
                  {"from", "2024-01-05 10:00:02"},
                  {"to", "2024-01-05 10:00:03"}})["ok"]["lines"],
            2);
  const std::string out = f.a.dir() + "/out.log";
  EXPECT_EQ(call(f.state, "export_view", {{"out", out}})["ok"], 2);
  EXPECT_EQ(read_all(out), std::string(kMerged[2]) + "\n" + kMerged[3] + "\n");
  const Json timeline = call(f.state, "timeline", {{"buckets", 5}})["ok"];
  EXPECT_EQ(timeline["file"], Json({1, 1, 1, 1, 3}));
  EXPECT_EQ(timeline["out_of_order"], 0);
  const Json files = call(f.state, "file_source")["ok"]["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1]["path"], f.b);
  EXPECT_EQ(files[2]["compression"], "gzip");
}

TEST(MergedLog, RefusalsAndTheSameFileTwice) {
  Fixture f;
  const std::string untimed = f.write("notes.txt", "no time here\n");
  EXPECT_EQ(call(f.state, "open_files", {{"paths", {f.a.path(), untimed}}}),
            Json({{"error", "cannot merge by time: no timestamps detected in " + untimed}}));
  EXPECT_EQ(call(f.state, "open_files", {{"paths", {f.a.path(), f.a.dir() + "/missing.log"}}}),
            Json({{"error", "cannot open " + f.a.dir() +
                                "/missing.log: No such file or directory (os error 2)"}}));
  EXPECT_TRUE(call(f.state, "open_files", {{"paths", Json::array()}}).contains("error"));

  ASSERT_TRUE(f.open_all().contains("ok"));
  EXPECT_EQ(call(f.state, "tail_start", {{"rules", Json::array()}}),
            Json({{"error", "cannot follow a merged log"}}));
  EXPECT_EQ(call(f.state, "refresh"),
            Json({{"error", "a merged log cannot take in appended lines: reload it"}}));
  EXPECT_EQ(call(f.state, "file_source")["ok"]["tail_refusal"], "cannot follow a merged log");

  // Two paths to one file, or one file beside an empty one: it opens as itself, not as a
  // merge.
  const std::string empty = f.write("empty.log", "");
  for (const std::string& other : {f.a.dir() + "/./a.log", empty}) {
    SCOPED_TRACE(other);
    const Json once = call(f.state, "open_files", {{"paths", {f.a.path(), other}}});
    ASSERT_TRUE(once.contains("ok")) << once;
    EXPECT_EQ(once["ok"]["total_lines"], 3);
    EXPECT_FALSE(call(f.state, "file_source")["ok"].contains("files"));
    EXPECT_EQ(call(f.state, "file_source")["ok"]["tail_refusal"], nullptr);
    EXPECT_TRUE(call(f.state, "tail_start", {{"rules", Json::array()}}).contains("ok"));
    call(f.state, "tail_stop_cmd");
  }
}

// At most 64 files merge at once, and files that all hold nothing merge into nothing: both
// are refused, the log open before staying open.
TEST(MergedLog, MoreThan64FilesOrOnlyEmptyOnesAreRefused) {
  Fixture f;
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) {
    const std::string name = "part" + std::to_string(i) + ".log";
    many.push_back(f.write(name.c_str(), "2024-01-05T10:00:01Z part " + std::to_string(i) + "\n"));
  }
  const std::string empty = f.write("empty.log", "");
  const std::string empty_gzip = f.gzip("empty-stream.log", "");  // decodes to nothing
  ASSERT_TRUE(call(f.state, "open_file", {{"path", f.c}}).contains("ok"));
  const Json before = call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}});
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string error;
  };
  const Case cases[] = {
      {"65 files", many, "cannot merge more than 64 files at once"},
      {"an empty file and an empty stream", {empty, empty_gzip}, "those files are empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(f.state, "open_files", {{"paths", c.paths}}), Json({{"error", c.error}}));
    EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}}), before);
  }
  many.pop_back();  // 64 is the most
  EXPECT_EQ(call(f.state, "open_files", {{"paths", many}})["ok"]["total_lines"], 64);
}

// Regression: a file cut while open_files merged it gave a merged log with a line of
// megabytes of NUL bytes, or failed with "Bad address (os error 14)". The merge is refused,
// naming the file, and the file open before stays open.
TEST(MergedLog, AFileCutWhileItIsMergedIsRefused) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "2024-01-05T10:00:05Z b line " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string text;  // of the file cut
    int at_piece;      // the piece of work counted when it is cut
  };
  const Case cases[] = {
      {"cut part-way, after the first MiB merged", big, 1},
      {"cut once every line was merged", "2024-01-05T10:00:02Z b one\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::string cut = f.write("cut.log", c.text);
    ASSERT_TRUE(call(f.state, "open_file", {{"path", f.c}}).contains("ok"));
    const Json before = call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}});
    Json reply;
    {
      test_support::OnEachPiece hook([&](int piece) {
        if (piece == c.at_piece) {
          ASSERT_EQ(truncate(cut.c_str(), 0), 0);
        }
      });
      reply = call(f.state, "open_files", {{"paths", {f.a.path(), cut}}});
    }
    EXPECT_EQ(reply, Json({{"error", "the log was truncated while it was being merged: " + cut}}));
    EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}}), before);
    EXPECT_EQ(call(f.state, "file_source")["ok"]["compression"], "gzip");
  }
}

// Regression: syslog lines in a merge took the clock's year, so the December lines of a file
// written in December came after the January lines of one written in January. They take
// their file's own year, as the syslog-file-year layout gives them in a file opened alone.
TEST(MergedLog, SyslogLinesTakeTheirFilesOwnYear) {
  Fixture f;
  const std::string old_log =
      f.write("syslog.1", "Dec 31 23:59:00 host old one\nDec 31 23:59:30 host old two\n");
  const std::string new_log = f.write("syslog", "Jan  1 00:01:00 host new one\n");
  auto written_at = [](const std::string& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  written_at(old_log, 1'704'067'199);  // 2023-12-31 23:59:59
  written_at(new_log, 1'704'067'320);  // 2024-01-01 00:02:00

  const Json merged = call(f.state, "open_files", {{"paths", {new_log, old_log}}});
  ASSERT_TRUE(merged.contains("ok")) << merged;
  EXPECT_EQ(merged["ok"]["first_ts"], "2023-12-31 23:59:00");
  EXPECT_EQ(merged["ok"]["last_ts"], "2024-01-01 00:01:00");
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 3}})["ok"],
            Json({"Dec 31 23:59:00 host old one", "Dec 31 23:59:30 host old two",
                  "Jan  1 00:01:00 host new one"}));
  // The layout chosen on the merged log takes its files' year, not its copy's.
  const Json chosen = call(f.state, "set_time_format", {{"name", "syslog-file-year"}});
  EXPECT_EQ(chosen["ok"]["first_ts"], "2023-12-31 23:59:00");
  EXPECT_EQ(chosen["ok"]["last_ts"], "2024-01-01 00:01:00");

  // Each file opened alone with the layout reads the same times.
  for (const auto& [path, first] :
       {std::pair{old_log, "2023-12-31 23:59:00"}, std::pair{new_log, "2024-01-01 00:01:00"}}) {
    ASSERT_TRUE(call(f.state, "open_file", {{"path", path}}).contains("ok"));
    EXPECT_EQ(call(f.state, "set_time_format", {{"name", "syslog-file-year"}})["ok"]["first_ts"],
              first);
  }
}

TEST(MergedLog, FilesOfTwoFormatsAreEachReadByTheirOwn) {
  Fixture f;
  const std::string access = f.write("access.log",
                                     "1.2.3.4 - - [05/Jan/2024:10:00:02 +0000] \"GET /x\" 200 5\n"
                                     "1.2.3.4 - - [05/Jan/2024:10:00:05 +0000] \"GET /y\" 200 5\n");
  ASSERT_TRUE(call(f.state, "open_files", {{"paths", {f.a.path(), access}}}).contains("ok"));
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}})["ok"][1],
            "1.2.3.4 - - [05/Jan/2024:10:00:02 +0000] \"GET /x\" 200 5");
  // Both files' lines fall in a time window, each read with its own format.
  EXPECT_EQ(call(f.state, "apply_view",
                 {{"rules", Json::array()},
                  {"from", "2024-01-05 10:00:02"},
                  {"to", "2024-01-05 10:00:05"}})["ok"]["lines"],
            4);
}

// Regression: files whose times only a layout reads were refused ("no timestamps detected").
// A file with no format detected is read with the layout suggested for it, or with the one
// `time_formats` names; one no layout reads is still refused by name.
TEST(MergedLog, FilesReadByALayoutMergeToTheMillisecond) {
  Fixture f;
  // Android logs: no detected format, the logcat layout reads them; ms interleave.
  // All written in June 2024: the merged log reads the logcat lines with the year of the
  // file written last.
  const std::string radio = f.write("radio.log",
                                    "01-05 10:00:01.250  1702  2395 D Radio: one\n"
                                    "01-05 10:00:01.900  1702  2395 D Radio: two\n");
  const std::string wifi = f.write("wifi.log",
                                   "01-05 10:00:01.100  1702  2396 D Wifi: one\n"
                                   "01-05 10:00:01.500  1702  2396 D Wifi: two\n");
  // Most of its first lines a banner: no layout is suggested, one must be named.
  const std::string banner = f.write("banner.log",
                                     "---- boot ----\n---- radio ----\n---- wifi ----\n"
                                     "01-05 10:00:01.300  1702  2397 I Boot: up\n");
  for (const std::string& path : {radio, wifi, banner, f.a.path()}) {
    const struct timespec june[2] = {{1'717'200'000, 0}, {1'717'200'000, 0}};  // 2024-06-01
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), june, 0), 0);
  }
  const Json merged = call(f.state, "open_files", {{"paths", {radio, wifi, f.a.path()}}});
  ASSERT_TRUE(merged.contains("ok")) << merged;
  EXPECT_EQ(merged["ok"]["has_timestamps"], true);
  EXPECT_EQ(merged["ok"]["first_ts"], "2024-01-05 10:00:01");
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 7}})["ok"],
            Json({"2024-01-05T10:00:01Z a one", "01-05 10:00:01.100  1702  2396 D Wifi: one",
                  "01-05 10:00:01.250  1702  2395 D Radio: one",
                  "01-05 10:00:01.500  1702  2396 D Wifi: two",
                  "01-05 10:00:01.900  1702  2395 D Radio: two", "2024-01-05T10:00:04Z a two ERROR",
                  "    at a two's trace"}));
  // The merged log reads both kinds of line: a window keeps lines of each.
  EXPECT_EQ(call(f.state, "apply_view",
                 {{"rules", Json::array()},
                  {"from", "2024-01-05 10:00:01"},
                  {"to", "2024-01-05 10:00:02"}})["ok"]["lines"],
            5);
  EXPECT_EQ(call(f.state, "suggest_time_format")["ok"], nullptr);

  EXPECT_EQ(call(f.state, "open_files", {{"paths", {radio, banner}}}),
            Json({{"error", "cannot merge by time: no timestamps detected in " + banner}}));
  const Json named = call(f.state, "open_files",
                          {{"paths", {radio, banner}}, {"time_formats", {nullptr, "logcat"}}});
  ASSERT_TRUE(named.contains("ok")) << named;
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 6}})["ok"],
            Json({"01-05 10:00:01.250  1702  2395 D Radio: one", "---- boot ----",
                  "---- radio ----", "---- wifi ----", "01-05 10:00:01.300  1702  2397 I Boot: up",
                  "01-05 10:00:01.900  1702  2395 D Radio: two"}));
  // One file with a layout named opens as itself, read with it.
  const Json alone =
      call(f.state, "open_files", {{"paths", {banner}}, {"time_formats", {"logcat"}}});
  ASSERT_TRUE(alone.contains("ok")) << alone;
  EXPECT_EQ(alone["ok"]["first_ts"], "2024-01-05 10:00:01");
  EXPECT_FALSE(call(f.state, "file_source")["ok"].contains("files"));

  const std::string expected =
      "invalid argument `time_formats`: expected an array with a layout's name or null for each "
      "of `paths`, in their order";
  struct Refusal {
    Json time_formats;
    std::string error;
  };
  const Refusal refusals[] = {
      {Json({"logcat"}), expected},
      {Json({"logcat", 3}), expected},
      {Json("logcat"), expected},
      {Json({"logcat", "nope"}), "unknown time format: nope"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.time_formats.dump());
    EXPECT_EQ(
        call(f.state, "open_files", {{"paths", {radio, banner}}, {"time_formats", r.time_formats}}),
        Json({{"error", r.error}}));
  }
}

// Regression: the details of a merged line gave its place in the merged text only. Each
// line names its file and its own line number and byte offset there (of the decoded text
// for a compressed file), in the whole log and in a view.
TEST(MergedLog, ALinesDetailsNameItsOwnFileAndPlace) {
  Fixture f;
  ASSERT_TRUE(f.open_all().contains("ok"));
  struct Place {
    int file;
    int line;
    int offset;
  };
  // a.log's lines are 27, 33 and 20 bytes long; b.log's first 33; c.log's (decoded) 28.
  const Place places[] = {{2, 0, 0},  {0, 0, 0},  {1, 0, 0}, {2, 1, 28},
                          {0, 1, 27}, {0, 2, 60}, {1, 1, 33}};
  const std::string paths[] = {f.a.path(), f.b, f.c};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const Json detail = call(f.state, "line_detail", {{"index", i}, {"scope", "file"}})["ok"];
    EXPECT_EQ(detail["text"], kMerged[i]);
    EXPECT_EQ(detail["line"], i);
    EXPECT_EQ(detail["source"], Json({{"file", places[i].file},
                                      {"path", paths[places[i].file]},
                                      {"line", places[i].line},
                                      {"offset", places[i].offset}}));
  }
  ASSERT_EQ(call(f.state, "apply_view", {{"rules", {rule("ERROR")}}})["ok"]["lines"], 2);
  const Json in_view = call(f.state, "line_detail", {{"index", 1}, {"scope", "view"}})["ok"];
  EXPECT_EQ(in_view["line"], 4);
  EXPECT_EQ(in_view["source"]["line"], 1);
  EXPECT_EQ(in_view["source"]["offset"], 27);
  // One file has no source beyond itself.
  ASSERT_TRUE(call(f.state, "open_file", {{"path", f.b}}).contains("ok"));
  EXPECT_FALSE(
      call(f.state, "line_detail", {{"index", 0}, {"scope", "file"}})["ok"].contains("source"));
}

}  // namespace
}  // namespace quorvel::app
