// suggest_time_format and set_time_format through the dispatcher: a file per layout from
// open to a From/To view checked against a naive scan, the year a file's last change
// supplies, what reads times after a change of layout, the errors, and quorvel-cli's
// --time-format and formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/time_layouts.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

// Sets the file's last modification time, which supplies the years a layout leaves out.
void set_modified(const std::string& path, Timestamp when) {
  // The first entry sets the access time and the second the modification time; both get `when`
  // with zero nanoseconds, and flag 0 follows a symbolic link to its target.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// snprintf cuts output longer than 255 characters and always ends the buffer with a NUL, so the
// string returned holds at most 255 characters.
std::string printf_text(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// Takes a month from 1 to 12 and indexes from zero, so 1 gives "Jan" and 12 gives "Dec".
const char* month_name(std::uint32_t month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kNames[month - 1];
}

using Format = std::function<std::string(const CivilTime&, int)>;

// One line at time `t` in each layout, written as its programs write it; `n` numbers it.
struct LayoutWriter {
  // The name that set_time_format is given and that suggest_time_format is expected to return for
  // a file in this layout.
  const char* name;
  // Receives the line's civil time and its stamped-line number, and returns the line without its
  // LF.
  Format write;
};

std::vector<LayoutWriter> layout_writers() {
  // Turns a 24-hour clock into a 12-hour one: hour 0 gives 12, 12 stays 12, and 13 gives 1.
  const auto hour12 = [](const CivilTime& t) { return t.hour % 12 == 0 ? 12 : t.hour % 12; };
  // Hours 0 to 11 are AM and 12 to 23 are PM, so noon prints as "12:.. PM" and midnight as "12:..
  // AM".
  const auto meridiem = [](const CivilTime& t) { return t.hour < 12 ? "AM" : "PM"; };
  // Keeps the last two digits of the year, so 2024 prints as 24; the int cast matches the %02d
  // conversions that use it.
  const auto yy = [](const CivilTime& t) { return static_cast<int>(t.year % 100); };
  // The writers that use hour12, meridiem or yy capture them by copy with [=], so the lambdas stay
  // valid after this function returns.
  return {
      {"apache-error",
       [](const CivilTime& t, int n) {
         // Each year is cast to long long so that it matches the %lld conversion whatever integer
         // type CivilTime gives the year.
         return printf_text("[Mon %s %02u %02u:%02u:%02u %04lld] [error] line %d",
                            month_name(t.month), t.day, t.hour, t.minute, t.second,
                            static_cast<long long>(t.year), n);
       }},
      {"java",
       [=](const CivilTime& t, int n) {
         return printf_text("%s %u, %04lld %u:%02u:%02u %s org.example.App run %d",
                            month_name(t.month), t.day, static_cast<long long>(t.year), hour12(t),
                            t.minute, t.second, meridiem(t), n);
       }},
      {"us-date",
       [=](const CivilTime& t, int n) {
         return printf_text("%u/%u/%04lld %u:%02u:%02u %s line %d", t.month, t.day,
                            static_cast<long long>(t.year), hour12(t), t.minute, t.second,
                            meridiem(t), n);
       }},
      {"tomcat",
       [](const CivilTime& t, int n) {
         return printf_text("%02u-%s-%04lld %02u:%02u:%02u.123 INFO [main] line %d", t.day,
                            month_name(t.month), static_cast<long long>(t.year), t.hour, t.minute,
                            t.second, n);
       }},
      {"compact-millis",
       [](const CivilTime& t, int n) {
         return printf_text("%04lld%02u%02u-%02u:%02u:%02u:606|Step_LSC|%d",
                            static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                            t.second, n);
       }},
      {"dashed-dotted",
       [](const CivilTime& t, int n) {
         return printf_text("- R02 %04lld-%02u-%02u-%02u.%02u.%02u.675872 RAS KERNEL line %d",
                            static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                            t.second, n);
       }},
      {"slash-date",
       [](const CivilTime& t, int n) {
         return printf_text("%04lld/%02u/%02u %02u:%02u:%02u [error] 1#0: line %d",
                            static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                            t.second, n);
       }},
      {"log4j-yy",
       [=](const CivilTime& t, int n) {
         return printf_text("%02d/%02u/%02u %02u:%02u:%02u INFO spark.Context: line %d", yy(t),
                            t.month, t.day, t.hour, t.minute, t.second, n);
       }},
      {"mysql",
       [=](const CivilTime& t, int n) {
         // %2u pads the hour with a space rather than a zero, so 9 o'clock prints as " 9:".
         return printf_text("%02d%02u%02u %2u:%02u:%02u [Note] line %d", yy(t), t.month, t.day,
                            t.hour, t.minute, t.second, n);
       }},
      {"compact-yy",
       [=](const CivilTime& t, int n) {
         return printf_text("%02d%02u%02u %02u%02u%02u 148 INFO dfs.DataNode: line %d", yy(t),
                            t.month, t.day, t.hour, t.minute, t.second, n);
       }},
      {"klog",
       [](const CivilTime& t, int n) {
         // This layout and the next three write no year, which the file's modification time then
         // supplies.
         return printf_text("I%02u%02u %02u:%02u:%02u.123456    1234 main.go:42] line %d", t.month,
                            t.day, t.hour, t.minute, t.second, n);
       }},
      {"logcat",
       [](const CivilTime& t, int n) {
         return printf_text("%02u-%02u %02u:%02u:%02u.811  1702  2395 D Tag: line %d", t.month,
                            t.day, t.hour, t.minute, t.second, n);
       }},
      {"month-day",
       [](const CivilTime& t, int n) {
         return printf_text("[%02u.%02u %02u:%02u:%02u] chrome.exe line %d", t.month, t.day, t.hour,
                            t.minute, t.second, n);
       }},
      {"syslog-file-year",
       [](const CivilTime& t, int n) {
         // The day is padded with a space, so the 5th prints as " 5".
         return printf_text("%s %2u %02u:%02u:%02u host app[1]: line %d", month_name(t.month),
                            t.day, t.hour, t.minute, t.second, n);
       }},
      {"dotted-date",
       [](const CivilTime& t, int n) {
         return printf_text("%04lld.%02u.%02u %02u:%02u:%02u R02 RAS line %d",
                            static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                            t.second, n);
       }},
      {"epoch-field",
       [](const CivilTime& t, int n) {
         // civil_to_epoch undoes the epoch_to_civil done in layout_file, so the number written is
         // time_of(n) itself.
         const Timestamp ts = civil_to_epoch(t.year, t.month, t.day, t.hour, t.minute, t.second);
         return printf_text("- %lld node-1 line %d", static_cast<long long>(ts), n);
       }},
  };
}

// Only stamped lines are counted here; continuation lines come on top, giving 144 lines in all.
constexpr int kLines = 120;
constexpr Timestamp kStart = 1'704'448'800;  // 2024-01-05 10:00:00
// The step is 25,261 seconds, so consecutive stamps differ in hour, minute and second, and the 120
// stamps span about 35 days, crossing from January into February.
constexpr Timestamp kStep = 7 * 3'600 + 61;  // between two stamped lines

Timestamp time_of(int n) {
  // For example, n = 1 gives kStart + 25,261.
  return kStart + n * kStep;
}

// Stamped lines at ascending times, every fifth followed by a line without a time.
std::string layout_file(const Format& write) {
  std::string file;
  for (int n = 0; n < kLines; ++n) {
    // Each line gets its number n, so the naive scan can recompute its stamp from its position
    // among the stamped lines.
    file += write(epoch_to_civil(time_of(n)), n) + "\n";
    if (n % 5 == 4) file += "    at continuation of line " + std::to_string(n) + "\n";
  }
  return file;
}

// The lines a From/To range selects, the naive way: from the first line stamped at or
// after `from` to the last line before the first stamped after `to`.
std::vector<std::string> naive_range(const std::string& file, Timestamp from, Timestamp to) {
  std::vector<std::string> out;
  bool started = false;
  int n = 0;
  for (std::size_t start = 0; start < file.size();) {
    // layout_file ends every line with LF, so the search always finds one here.
    const std::size_t lf = file.find('\n', start);
    const std::string line = file.substr(start, lf - start);
    start = lf + 1;
    // A continuation line has no time of its own: it goes with the stamped line before it and is
    // kept only once the range has started.
    if (line.starts_with("    at")) {
      if (started) out.push_back(line);
      continue;
    }
    // n counts stamped lines only, so it matches the n that layout_file gave this line, and
    // time_of returns the time written on it.
    const Timestamp t = time_of(n++);
    // Relies on the stamps rising: the first stamp later than `to` ends the range, together with
    // any continuation lines that would follow it.
    if (t > to) break;
    started = started || t >= from;
    if (started) out.push_back(line);
  }
  return out;
}

TEST(TimeFormatCommands, EachLayoutFromOpenToAViewOfItsRange) {
  for (const LayoutWriter& writer : layout_writers()) {
    SCOPED_TRACE(writer.name);
    const std::string content = layout_file(writer.write);
    TempFile file(content);
    // The year-less layouts take 2024 from this time; every written stamp falls before it, so none
    // of them is moved back into the year before.
    set_modified(file.path(), civil_to_epoch(2024, 12, 31, 0, 0, 0));
    AppState state;
    const Json opened = call(state, "open_file", {{"path", file.path()}});
    ASSERT_TRUE(opened.contains("ok")) << opened;
    const bool detected = opened["ok"]["has_timestamps"].get<bool>();
    // Only the syslog lines are classified already; the suggestion is then null.
    EXPECT_EQ(detected, std::string_view(writer.name) == "syslog-file-year");
    const Json suggested = call(state, "suggest_time_format", Json::object());
    if (detected) {
      EXPECT_EQ(suggested, (Json{{"ok", nullptr}}));
    } else {
      ASSERT_TRUE(suggested.contains("ok")) << suggested;
      ASSERT_TRUE(suggested["ok"].is_object()) << suggested;
      EXPECT_EQ(suggested["ok"]["name"], writer.name);
      // The example is the file's first line, whose stamp is time_of(0), the kStart time.
      EXPECT_EQ(suggested["ok"]["example_line"], content.substr(0, content.find('\n')));
      EXPECT_EQ(suggested["ok"]["example_utc"], "2024-01-05 10:00:00");
    }

    const Json set = call(state, "set_time_format", {{"name", writer.name}});
    ASSERT_TRUE(set.contains("ok")) << set;
    const Json& meta = set["ok"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : meta.items()) keys.push_back(key);
    std::vector<std::string> open_keys;
    for (const auto& [key, value] : opened["ok"].items()) open_keys.push_back(key);
    // The key lists are compared in iteration order, so set_time_format must return the same
    // fields, in the same order, as open_file.
    EXPECT_EQ(keys, open_keys);
    EXPECT_EQ(meta["format"], layout_info(*layout_named(writer.name)).label);
    EXPECT_EQ(meta["has_timestamps"], true);
    EXPECT_EQ(meta["first_ts"], format_utc(time_of(0)));
    EXPECT_EQ(meta["last_ts"], format_utc(time_of(kLines - 1)));
    EXPECT_EQ(meta["total_lines"], opened["ok"]["total_lines"]);

    const Timestamp from = time_of(30) - 1;
    const Timestamp to = time_of(80);
    const Json view =
        call(state, "apply_view",
             {{"rules", Json::array()}, {"from", format_utc(from)}, {"to", format_utc(to)}});
    ASSERT_TRUE(view.contains("ok")) << view;
    const std::vector<std::string> expected = naive_range(content, from, to);
    // A count of 1000 is larger than the 61 lines in the view, so the whole view comes back.
    const Json lines = call(state, "fetch_lines", {{"start", 0}, {"count", 1000}})["ok"];
    EXPECT_EQ(lines.get<std::vector<std::string>>(), expected);

    // Go-to-time, a line's time and the timeline read with the layout too.
    EXPECT_EQ(call(state, "line_at_time", {{"time", format_utc(time_of(2))}}), (Json{{"ok", 2}}));
    const Json detail = call(state, "line_detail", {{"index", 0}, {"scope", "file"}});
    EXPECT_EQ(detail["ok"]["time"], format_utc(time_of(0)));
    const Json counted = call(state, "timeline", {{"buckets", 1}});
    EXPECT_EQ(counted["ok"]["from"], format_utc(time_of(0))) << counted;
  }
}

// Regression: a month later than the file's last change must be read in the year before.
// And a compressed log's year is that of the file, not of its decoded copy (written now).
TEST(TimeFormatCommands, UnwrittenYearsComeFromTheFilesLastChange) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    TempFile file(
        "11-30 08:00:00.000  1  2 D Tag: late in the year before\n"
        "12-31 23:59:59.000  1  2 D Tag: its last second\n"
        "01-01 00:00:00.000  1  2 D Tag: new year\n"
        "02-14 12:00:00.000  1  2 D Tag: written last\n");
    std::string path = file.path();
    if (compressed) {
      // gzip -n leaves the name and time out of the header and replaces the file with path.gz, so
      // the modification time is set on the .gz file itself.
      ASSERT_EQ(std::system(("gzip -n '" + path + "'").c_str()), 0);
      path += ".gz";
      // For the compressed run only, the cache directory points into the temporary directory; it
      // is unset again at the end of each pass.
      setenv("XDG_CACHE_HOME", (file.dir() + "/cache").c_str(), 1);
    }
    // With a last change in February 2024, months 11 and 12 come later than that month and are
    // read in 2023, while months 01 and 02 are read in 2024.
    set_modified(path, civil_to_epoch(2024, 2, 15, 9, 0, 0));
    AppState state;
    ASSERT_TRUE(call(state, "open_file", {{"path", path}}).contains("ok"));
    const Json meta = call(state, "set_time_format", {{"name", "logcat"}})["ok"];
    EXPECT_EQ(meta["first_ts"], "2023-11-30 08:00:00");
    EXPECT_EQ(meta["last_ts"], "2024-02-14 12:00:00");
    unsetenv("XDG_CACHE_HOME");
  }
}

// Regression: the timeline's stamps read with the previous reading must not outlive a
// change of layout.
TEST(TimeFormatCommands, ALayoutChangeDropsTheTimelinesStamps) {
  // ISO times in 2024, epoch fields in 2005: the two readings disagree on every line.
  TempFile file(
      "2024-01-05T10:00:00Z 1117838570 one\n"
      "2024-01-05T10:00:10Z 1117838580 two\n"
      "2024-01-05T10:00:20Z 1117838590 three\n");
  AppState state;
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  // Before any layout is set, the detection reads the ISO stamps.
  EXPECT_EQ(call(state, "timeline", {{"buckets", 2}})["ok"]["from"], "2024-01-05 10:00:00");
  EXPECT_EQ(call(state, "suggest_time_format", Json::object()), (Json{{"ok", nullptr}}));
  const Json set = call(state, "set_time_format", {{"name", "epoch-field"}});
  // epoch-field reads the second field instead; the first of those numbers is expected to read as
  // a time in 2005.
  EXPECT_EQ(set["ok"]["first_ts"], "2005-06-03 22:42:50");
  // The timeline must answer with the new reading, not with stamps it kept from the ISO reading.
  EXPECT_EQ(call(state, "timeline", {{"buckets", 2}})["ok"]["from"], "2005-06-03 22:42:50");
  // Null goes back to what the detection found.
  const Json back = call(state, "set_time_format", {{"name", nullptr}});
  EXPECT_EQ(back["ok"]["format"], format_label(LogFormat::Iso8601));
  EXPECT_EQ(back["ok"]["first_ts"], "2024-01-05 10:00:00");
  EXPECT_EQ(call(state, "timeline", {{"buckets", 2}})["ok"]["from"], "2024-01-05 10:00:00");
}

TEST(TimeFormatCommands, ErrorsAndWhatIsNotSuggested) {
  AppState state;
  const Json no_file = {{"error", "no file open"}};
  // With no file open, both commands answer this error before they look at their arguments.
  EXPECT_EQ(call(state, "suggest_time_format", Json::object()), no_file);
  EXPECT_EQ(call(state, "set_time_format", {{"name", "logcat"}}), no_file);

  TempFile plain("just words\nand more words\n");
  ASSERT_TRUE(call(state, "open_file", {{"path", plain.path()}}).contains("ok"));
  // No layout's reading is suggested for lines that carry no time.
  EXPECT_EQ(call(state, "suggest_time_format", Json::object()), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call(state, "set_time_format", {{"name", "nope"}}),
            (Json{{"error", "unknown time format: nope"}}));
  EXPECT_TRUE(
      call(state, "set_time_format", Json::object())["error"].get<std::string>().starts_with(
          "missing argument `name`"));
  // A name that is neither a string nor null is refused.
  EXPECT_TRUE(call(state, "set_time_format", {{"name", 3}}).contains("error"));
  // A layout that reads no line still makes the file one with times, none found.
  const Json set = call(state, "set_time_format", {{"name", "klog"}})["ok"];
  EXPECT_EQ(set["has_timestamps"], true);
  EXPECT_EQ(set["first_ts"], nullptr);
  // Once a layout is set, nothing more is suggested; back to the detection, it refuses
  // ranges again.
  EXPECT_EQ(call(state, "suggest_time_format", Json::object()), (Json{{"ok", nullptr}}));
  const Json back = call(state, "set_time_format", {{"name", nullptr}})["ok"];
  // Back on the detection, a file without stamps again counts as having no timestamps.
  EXPECT_EQ(back["has_timestamps"], false);
  EXPECT_TRUE(call(state, "apply_view", {{"rules", Json::array()}, {"from", "2024-01-05"}})
                  .contains("error"));

  const std::vector<std::string> reads = read_commands();
  EXPECT_NE(std::find(reads.begin(), reads.end(), "suggest_time_format"), reads.end());
  // set_time_format changes what the state holds, so it is not among the read-only commands, while
  // suggest_time_format is.
  EXPECT_EQ(std::find(reads.begin(), reads.end(), "set_time_format"), reads.end());
}

// Every layout with what it reads of the file, best first: a Thunderbird-like log, whose
// dotted date alone reads every line as midnight, puts the epoch field first.
TEST(TimeFormatCommands, TimeFormatsListsEveryLayoutWithTheFirstLineItReads) {
  AppState state;
  EXPECT_EQ(call(state, "time_formats"), (Json{{"error", "no file open"}}));
  // Four lines, one of them empty; the reply is expected to count three sampled lines.
  TempFile file(
      "- 1131566461 2005.11.09 tbird-admin1 Nov 9 20:01:01 local@tbird-admin1 crond: up\n"
      "- 1131566521 2005.11.09 tbird-admin1 Nov 9 20:02:01 local@tbird-admin1 crond: up\n"
      "\n"
      "- 1131566581 2005.11.09 tbird-admin1 Nov 9 20:03:01 local@tbird-admin1 crond: up\n");
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  const Json listed = call(state, "time_formats")["ok"];
  EXPECT_EQ(listed["sampled"], 3);
  EXPECT_EQ(listed["in_use"], nullptr);
  // There is one entry per layout in time_layouts, ordered best first.
  ASSERT_EQ(listed["layouts"].size(), time_layouts().size());
  const Json& best = listed["layouts"][0];
  EXPECT_EQ(best["name"], "epoch-field");
  EXPECT_EQ(best["reads"], 3);
  EXPECT_EQ(best["clocks"], 3);
  EXPECT_EQ(best["first_utc"], "2005-11-09 20:01:01");
  EXPECT_EQ(best["first_line"],
            "- 1131566461 2005.11.09 tbird-admin1 Nov 9 20:01:01 local@tbird-admin1 crond: up");
  EXPECT_EQ(call(state, "suggest_time_format")["ok"]["name"], "epoch-field");
  const Json& dotted = listed["layouts"][1];
  EXPECT_EQ(dotted["name"], "dotted-date");
  EXPECT_EQ(dotted["reads"], 3);
  // dotted-date reads all three lines but finds no clock on any of them, so each line reads as
  // midnight, which puts it below epoch-field.
  EXPECT_EQ(dotted["clocks"], 0);
  EXPECT_EQ(dotted["first_utc"], "2005-11-09 00:00:00");
  // The last entry is a layout that reads none of the lines, so it has no line and no time.
  const Json& none = listed["layouts"].back();
  EXPECT_EQ(none["reads"], 0);
  EXPECT_EQ(none["first_line"], nullptr);
  EXPECT_EQ(none["first_utc"], nullptr);

  ASSERT_TRUE(call(state, "set_time_format", {{"name", "dotted-date"}}).contains("ok"));
  // in_use names the layout set on the state; it is null while the detection is in effect.
  EXPECT_EQ(call(state, "time_formats")["ok"]["in_use"], "dotted-date");
  const std::vector<std::string> reads = read_commands();
  EXPECT_NE(std::find(reads.begin(), reads.end(), "time_formats"), reads.end());
}

TEST(TimeFormatCommands, AnotherOpenForgetsTheLayout) {
  TempFile file("081109 203615 148 INFO a\n081109 203616 148 INFO b\n");
  AppState state;
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  ASSERT_TRUE(call(state, "set_time_format", {{"name", "compact-yy"}}).contains("ok"));
  const Json reopened = call(state, "open_file", {{"path", file.path()}});
  // Opening the file again drops the chosen layout, so the detection's result of no timestamps is
  // back.
  EXPECT_EQ(reopened["ok"]["has_timestamps"], false);
  EXPECT_EQ(call(state, "suggest_time_format", Json::object())["ok"]["name"], "compact-yy");
}

// Regression: a refresh must go on reading the grown file with the layout chosen.
TEST(TimeFormatCommands, RefreshKeepsTheLayout) {
  TempFile file("081109 203615 148 INFO a\n081109 203616 148 INFO b\n");
  AppState state;
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  ASSERT_TRUE(call(state, "set_time_format", {{"name", "compact-yy"}}).contains("ok"));
  // The view starts at line b's stamp and has no upper bound, so it holds one line before the file
  // grows.
  ASSERT_TRUE(call(state, "apply_view",
                   {{"rules", Json::array()}, {"from", "2008-11-09 20:36:16"}, {"to", nullptr}})
                  .contains("ok"));
  file.append("081109 203617 148 INFO c\n");
  const Json grown = call(state, "refresh", Json::object());
  ASSERT_TRUE(grown.contains("ok")) << grown;
  EXPECT_EQ(grown["ok"]["format"], layout_info(TimeLayout::CompactShort).label);
  // The appended line c is read with compact-yy, which makes it the new last stamp and brings the
  // open-ended view to 2 lines.
  EXPECT_EQ(grown["ok"]["last_ts"], "2008-11-09 20:36:17");
  EXPECT_EQ(grown["ok"]["view_lines"], 2);
}

struct CliRun {
  // Stays -1 when the process did not end through exit.
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, split at LF
};

CliRun run_cli(const std::string& arguments) {
  // QUORVEL_CLI gives the command's path; standard error is discarded, so only standard output is
  // read back.
  const std::string command = std::string(QUORVEL_CLI) + " " + arguments + " 2>/dev/null";
  CliRun run;
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  // Reads the whole of standard output until fread returns 0.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  // pclose returns the shell's wait status, which the WIFEXITED and WEXITSTATUS macros decode.
  const int status = pclose(out);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    run.lines.push_back(text.substr(start, lf - start));
    // A final line without LF is still kept, and a trailing LF adds no empty line: "a\nb" gives
    // {"a", "b"}, and "a\n" gives {"a"}.
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return run;
}

TEST(CliTimeFormat, InfoSliceAndFormats) {
  TempFile log(
      "081109 203615 148 INFO one\n"
      "081109 203616 148 INFO two\n"
      "081109 203617 148 INFO three\n");
  // Single quotes keep the shell from splitting or expanding the path.
  const std::string file = "'" + log.path() + "'";

  // Both the explicit name and "auto" are expected to read the file with compact-yy, with the same
  // label and first stamp.
  for (const char* name : {"compact-yy", "auto"}) {
    const CliRun info = run_cli("info " + file + " --time-format " + name);
    EXPECT_EQ(info.exit_code, 0) << name;
    ASSERT_EQ(info.lines.size(), 1u) << name;
    const Json meta = Json::parse(info.lines[0]);
    EXPECT_EQ(meta["format"], layout_info(TimeLayout::CompactShort).label) << name;
    EXPECT_EQ(meta["first_ts"], "2008-11-09 20:36:15") << name;
  }
  EXPECT_EQ(Json::parse(run_cli("info " + file).lines.at(0))["has_timestamps"], false);
  // An unknown layout name exits with 1, and a --time-format given without a value exits with 2.
  EXPECT_EQ(run_cli("info " + file + " --time-format nope").exit_code, 1);
  EXPECT_EQ(run_cli("info " + file + " --time-format").exit_code, 2);

  // With From and To both at line two's stamp, the slice holds that line alone.
  const CliRun slice = run_cli("slice " + file +
                               " --time-format compact-yy --from '2008-11-09 20:36:16' --to "
                               "'2008-11-09 20:36:16'");
  EXPECT_EQ(slice.exit_code, 0);
  EXPECT_EQ(slice.lines, std::vector<std::string>{"081109 203616 148 INFO two"});
  // Without the layout the file has no times, and a range is refused.
  EXPECT_EQ(run_cli("slice " + file + " --from '2008-11-09 20:36:16'").exit_code, 1);

  const CliRun formats = run_cli("formats");
  EXPECT_EQ(formats.exit_code, 0);
  ASSERT_EQ(formats.lines.size(), time_layouts().size());
  for (std::size_t i = 0; i < formats.lines.size(); ++i) {
    const LayoutInfo& info = time_layouts()[i];
    // Each line of formats is one layout in time_layouts order: its name, its label and its
    // example, separated by tabs.
    EXPECT_EQ(formats.lines[i], std::string(info.name) + "\t" + std::string(info.label) + "\t" +
                                    std::string(info.example));
  }
}

}  // namespace
}  // namespace quorvel::app
