// The time layouts (time_layouts.hpp): a table of real-looking lines per layout with their
// UTC times, the near misses that must give none, the year a file supplies, the catalogue,
// the suggestion, and reading a file through a TimeReader (time_reader.hpp).
#include "quorvel/core/time/time_layouts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "reference_extractors.hpp"

namespace quorvel {
namespace {

constexpr std::optional<Timestamp> kNone = std::nullopt;
constexpr YearContext kJune2024{2024, 6};  // a file last written in June 2024

Timestamp utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0,
              std::uint32_t mi = 0, std::uint32_t s = 0) {
  return civil_to_epoch(y, mo, d, h, mi, s);
}

struct LayoutCase {
  TimeLayout layout;
  std::string line;
  std::optional<Timestamp> expected;
};

// Checked against the hand-written extractor and the reference, so the reference itself
// is pinned to the intended results.
void check(const std::vector<LayoutCase>& cases, const YearContext& year = kJune2024) {
  for (const LayoutCase& c : cases) {
    const std::string_view name = layout_info(c.layout).name;
    EXPECT_EQ(layout_timestamp(c.layout, year, c.line), c.expected) << name << ": " << c.line;
    EXPECT_EQ(detail::reference_layout_timestamp(c.layout, year, c.line), c.expected)
        << "reference " << name << ": " << c.line;
  }
}

using L = TimeLayout;

TEST(TimeLayouts, RealLinesReadAsUtc) {
  check({
      {L::ApacheError, "[Sun Dec 04 04:47:44 2005] [error] mod_jk child workerEnv in error state 6",
       utc(2005, 12, 4, 4, 47, 44)},
      {L::ApacheError, "[Fri Jan 05 10:00:00.123456 2024] [core:error] [pid 1234] AH00124",
       utc(2024, 1, 5, 10)},
      {L::JavaLogging, "Jan 5, 2024 10:00:00 AM org.example.Server start", utc(2024, 1, 5, 10)},
      {L::JavaLogging, "Dec 31, 2023 11:59:59 PM org.example.Server stop",
       utc(2023, 12, 31, 23, 59, 59)},
      {L::JavaLogging, "Jan 5, 2024 12:00:00 AM midnight", utc(2024, 1, 5, 0)},
      {L::JavaLogging, "Jan 5, 2024 12:30:00 PM noon", utc(2024, 1, 5, 12, 30)},
      {L::UsDate, "1/5/2024 10:00:00 AM Service started", utc(2024, 1, 5, 10)},
      {L::UsDate, "12/25/2023 1:02:03 PM Service stopped", utc(2023, 12, 25, 13, 2, 3)},
      {L::UsDate, "01/05/2024 12:00:00 AM padded", utc(2024, 1, 5, 0)},
      {L::Tomcat, "05-Jan-2024 10:00:00.123 INFO [main] org.apache.catalina.startup.Catalina.start",
       utc(2024, 1, 5, 10)},
      {L::CompactMillis, "20171223-22:15:29:606|Step_LSC|30002312|onStandStepChanged 3579",
       utc(2017, 12, 23, 22, 15, 29)},
      {L::DashedDotted,
       "- 1117838570 2005.06.03 R02-M1-N0-C:J12-U11 2005-06-03-15.42.50.675872 R02-M1-N0-C:J12-U11 "
       "RAS KERNEL INFO instruction cache parity error corrected",
       utc(2005, 6, 3, 15, 42, 50)},
      {L::SlashDate, "2024/01/05 10:00:00 [error] 1234#0: *5 open() failed", utc(2024, 1, 5, 10)},
      {L::SlashDate, "2024/01/05 10:00:00.123456 main.go:12: listening", utc(2024, 1, 5, 10)},
      {L::Log4jShortYear, "17/06/09 20:10:40 INFO spark.SparkContext: Running Spark version 2.1.0",
       utc(2017, 6, 9, 20, 10, 40)},
      {L::Log4jShortYear, "99/12/31 23:59:59 INFO last of the century",
       utc(1999, 12, 31, 23, 59, 59)},
      {L::Mysql, "240105 10:00:00 [Note] /usr/sbin/mysqld: ready for connections.",
       utc(2024, 1, 5, 10)},
      {L::Mysql, "240105  9:00:00 [Note] InnoDB: Started", utc(2024, 1, 5, 9)},
      {L::CompactShort, "081109 203615 148 INFO dfs.DataNode$PacketResponder: PacketResponder 1",
       utc(2008, 11, 9, 20, 36, 15)},
      {L::Klog, "I0105 10:00:00.123456    1234 main.go:42] Starting controller",
       utc(2024, 1, 5, 10)},
      {L::Klog, "E1231 23:59:59.000001    1234 main.go:42] failed", utc(2023, 12, 31, 23, 59, 59)},
      {L::Logcat, "03-17 16:13:38.811  1702  2395 D WindowManager: printFreezingDisplayLogs",
       utc(2024, 3, 17, 16, 13, 38)},
      {L::MonthDay, "[10.30 16:49:06] chrome.exe - proxy.cse.cuhk.edu.hk:5070 open through proxy",
       utc(2023, 10, 30, 16, 49, 6)},
      {L::SyslogFileYear, "Jun  5 10:00:00 host sshd[1234]: Accepted", utc(2024, 6, 5, 10)},
      {L::SyslogFileYear, "Jul 15 10:00:00 host sshd[1234]: Accepted", utc(2023, 7, 15, 10)},
      {L::DottedDate, "2005.06.03 15:42:50 R02-M1-N0 RAS KERNEL INFO", utc(2005, 6, 3, 15, 42, 50)},
      {L::DottedDate, "- 1117838570 2005.06.03 R02-M1-N0-C:J12-U11", utc(2005, 6, 3)},
      {L::EpochField, "- 1117838570 2005.06.03 R02-M1-N0-C:J12-U11", 1117838570},
      {L::EpochField, "134681 node-246 unix.hw state_change.unavailable 1077804742 1 Component",
       1077804742},
      {L::EpochField, "1704448800123 INFO started", 1704448800},  // 13 digits: milliseconds
      {L::EpochField, "\t 999999999\tfirst of nine digits", 999999999},
  });
}

TEST(TimeLayouts, NearMissesGiveNoTime) {
  check({
      // Fields out of range give nothing, never a carried-over date.
      {L::Log4jShortYear, "17/13/09 20:10:40 INFO month 13", kNone},
      {L::Log4jShortYear, "17/06/00 20:10:40 INFO day 0", kNone},
      {L::SlashDate, "2024/02/30 10:00:00 30 February", kNone},
      {L::SlashDate, "2023/02/29 10:00:00 not a leap year", kNone},
      {L::SlashDate, "2024/02/29 10:00:00 a leap year", utc(2024, 2, 29, 10)},
      {L::SlashDate, "2024/01/05 25:00:00 hour 25", kNone},
      {L::SlashDate, "2024/01/05 10:60:00 minute 60", kNone},
      {L::SlashDate, "2024/01/05 10:00:61 second 61", kNone},
      {L::SlashDate, "2024/01/05 23:59:60 leap second", utc(2024, 1, 6)},
      {L::CompactShort, "081309 203615 148 INFO month 13", kNone},
      {L::CompactShort, "081109 2036151 INFO seven digits", kNone},
      {L::CompactShort, "081109 203615", utc(2008, 11, 9, 20, 36, 15)},
      {L::Mysql, "240105   9:00:00 two spaces of padding", kNone},
      {L::Mysql, "240105 9:00:00 no padding", kNone},
      {L::JavaLogging, "Jan 5, 2024 13:00:00 PM hour 13", kNone},
      {L::JavaLogging, "Jan 5, 2024 0:00:00 AM hour 0", kNone},
      {L::JavaLogging, "Jan 5, 2024 10:00:00 am", kNone},
      {L::JavaLogging, "Foo 5, 2024 10:00:00 AM", kNone},
      {L::UsDate, "13/5/2024 10:00:00 AM month 13", kNone},
      {L::UsDate, "1/5/2024 10:00:00 service", kNone},
      {L::Tomcat, "05-Jax-2024 10:00:00.123", kNone},
      {L::ApacheError, "[Sun Dec 04 04:47:44 2005 [error]", kNone},
      {L::ApacheError, "[Sun Dec 4 04:47:44 2005] [error]", kNone},
      {L::Klog, "X0105 10:00:00.123456 not a severity", kNone},
      {L::Klog, "I0105 10:00:00.12345 five digits", kNone},
      {L::Klog, "I0230 10:00:00.123456 no 30 February", kNone},
      {L::Logcat, "13-17 16:13:38.811 month 13", kNone},
      {L::Logcat, "03-17 16:13:38 no millis", kNone},
      {L::MonthDay, "[10.32 16:49:06] day 32", kNone},
      {L::MonthDay, " [10.30 16:49:06] not at the start", kNone},
      {L::CompactMillis, "20171223-22:15:29.606|dot before millis", kNone},
      {L::DashedDotted, "2005-06-03 15.42.50", kNone},
      {L::DottedDate, "12005.06.03 a digit before", kNone},
      {L::DottedDate, "2005.06.031 a digit after", kNone},
      {L::DottedDate, "2005.06.03 15:42:501 then 2006.01.02", utc(2005, 6, 3)},
      {L::DottedDate, "version 1.2.3 and 10.0.0.1", kNone},
      {L::DottedDate, "2005.13.03 month 13", kNone},
      // A plain number is never a time unless it is a whole field of 9 to 13 digits among
      // the first six.
      {L::EpochField, "12345678 eight digits", kNone},
      {L::EpochField, "12345678901234 fourteen digits", kNone},
      {L::EpochField, "a b c d e f 1117838570 seventh field", kNone},
      {L::EpochField, "a b c d e 1117838570 sixth field", 1117838570},
      {L::EpochField, "id=1117838570 inside a field", kNone},
      {L::EpochField, "1117838570x trailing byte", kNone},
      {L::EpochField, "-1117838570 signed", kNone},
      {L::EpochField, "1000000000001 one past the threshold counts milliseconds", 1'000'000'000},
      {L::EpochField, "", kNone},
  });
}

// Regression: a 12-digit id was read as a time in the year 33658. An epoch field counts only
// when its time falls in the years 1990 to 2100, and a fraction of its second is read (and
// dropped, as every reader drops one).
TEST(TimeLayouts, EpochFieldsCountOnlyInAPlausibleSpan) {
  check({
      {L::EpochField, "999999999999 a twelve-digit id", kNone},
      {L::EpochField, "1000000000000 the threshold counts seconds: the year 33658", kNone},
      {L::EpochField, "631151999 the last second of 1989", kNone},
      {L::EpochField, "631152000 the first of 1990", utc(1990, 1, 1)},
      {L::EpochField, "4133980799 the last of 2100", utc(2100, 12, 31, 23, 59, 59)},
      {L::EpochField, "4133980800 the first of 2101", kNone},
      {L::EpochField, "4133980800000 the same in milliseconds", kNone},
      {L::EpochField, "631152000000 milliseconds in 1990 read as seconds", kNone},
      {L::EpochField, "999999999999 1700000000 an id passed over for the time after it",
       1'700'000'000},
      {L::EpochField, "1 2 3 4 999999999999 1700000000 the time in the sixth field", 1'700'000'000},
      {L::EpochField, "1 2 3 4 5 999999999999 1700000000 the time in the seventh", kNone},
      {L::EpochField, "1700000000.5 a fraction", 1'700'000'000},
      {L::EpochField, "\t1700000000.999999999\tnine places", 1'700'000'000},
      {L::EpochField, "1700000000123.9 milliseconds with a fraction", 1'700'000'000},
      {L::EpochField, "- 1700000000.25", 1'700'000'000},
      {L::EpochField, "1700000000. a point without digits", kNone},
      {L::EpochField, "1700000000.5.5 two points", kNone},
      {L::EpochField, "1700000000,5 a comma", kNone},
      {L::EpochField, "1700000000.5x trailing byte", kNone},
      {L::EpochField, ".5 1700000000 only a fraction", 1'700'000'000},
  });
}

// Regression: a year left unwritten must come from the file's last change, and a month
// later in the year than that change's month must fall in the year before.
TEST(TimeLayouts, UnwrittenYearComesFromTheFile) {
  struct Case {
    YearContext year;
    TimeLayout layout;
    const char* line;
    std::optional<Timestamp> expected;
  };
  const Case cases[] = {
      {{2024, 1}, L::Logcat, "12-31 23:00:00.000 last year's December", utc(2023, 12, 31, 23)},
      {{2024, 1}, L::Logcat, "01-02 00:00:00.000 this January", utc(2024, 1, 2)},
      {{2024, 12}, L::Logcat, "12-31 23:00:00.000 this December", utc(2024, 12, 31, 23)},
      {{2024, 3}, L::Klog, "I0229 01:00:00.000000 a leap day", utc(2024, 2, 29, 1)},
      {{2024, 1}, L::Klog, "I0229 01:00:00.000000 none in the year before", kNone},
      {{2024, 3}, L::MonthDay, "[04.01 00:00:00] April", utc(2023, 4, 1)},
      {{2021, 2}, L::SyslogFileYear, "Mar  1 00:00:00 host a", utc(2020, 3, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_timestamp(c.layout, c.year, c.line), c.expected) << c.line;
  }
  EXPECT_EQ(year_context(utc(2024, 3, 31, 23, 59, 59)), (YearContext{2024, 3}));
  EXPECT_EQ(year_context(utc(1969, 12, 31)), (YearContext{1969, 12}));
}

TEST(TimeLayouts, CatalogueNamesAreUniqueAndEveryExampleReads) {
  std::set<std::string_view> names;
  std::size_t position = 0;
  for (const LayoutInfo& info : time_layouts()) {
    EXPECT_EQ(static_cast<std::size_t>(info.layout), position++) << info.name;
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_EQ(layout_named(info.name), info.layout);
    EXPECT_EQ(&layout_info(info.layout), &info);
    EXPECT_TRUE(layout_timestamp(info.layout, kJune2024, info.example)) << info.name;
  }
  EXPECT_EQ(layout_named("Log4j-yy"), std::nullopt);
  EXPECT_EQ(layout_named(""), std::nullopt);
}

std::string repeat_lines(const std::string& line, std::size_t count) {
  std::string file;
  for (std::size_t i = 0; i < count; ++i) file += line + "\n";
  return file;
}

TEST(SuggestLayout, EachExampleFileSuggestsItsLayout) {
  for (const LayoutInfo& info : time_layouts()) {
    if (info.layout == L::SyslogFileYear) continue;  // detect_format already takes these
    const std::string file = "\n" + repeat_lines(std::string(info.example), 10);
    const auto fit = suggest_layout(file, kJune2024);
    ASSERT_TRUE(fit) << info.name;
    EXPECT_EQ(fit->layout, info.layout) << info.name;
    EXPECT_EQ(fit->line_offset, 1u);
    EXPECT_EQ(fit->line, info.example);
    EXPECT_EQ(fit->time, layout_timestamp(info.layout, kJune2024, info.example));
  }
}

TEST(SuggestLayout, ShareTiesAndTheSample) {
  const std::string hdfs = "081109 203615 148 INFO dfs.DataNode: x";
  const std::string epoch = "- 1117838570 a";
  struct Case {
    const char* what;
    std::string file;
    std::optional<TimeLayout> expected;
  };
  const Case cases[] = {
      {"three of five is enough", repeat_lines(hdfs, 3) + repeat_lines("plain", 2),
       L::CompactShort},
      {"two of four is not", repeat_lines(hdfs, 2) + repeat_lines("plain", 2), std::nullopt},
      {"empty lines are not counted", repeat_lines(hdfs, 3) + "\n\n\n\nplain\n", L::CompactShort},
      {"the most lines read wins over the order",
       repeat_lines("081109 203615 1117838570 x", 7) + repeat_lines(epoch, 3), L::EpochField},
      // Every BGL line is read by three layouts: the tie goes to the most specific one.
      {"ties go to the earlier layout",
       repeat_lines("- 1117838570 2005.06.03 R02 2005-06-03-15.42.50.675872 RAS", 5),
       L::DashedDotted},
      {"only the first 64 lines count", repeat_lines("plain", 64) + repeat_lines(hdfs, 200),
       std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto fit = suggest_layout(c.file, kJune2024);
    EXPECT_EQ(fit ? std::optional(fit->layout) : std::nullopt, c.expected) << c.what;
  }
}

// Lines numbered 0 to count - 1 by `line`, one a minute from `start` (epoch seconds).
template <class Line>
std::string timed_lines(std::size_t count, Line line) {
  std::string file;
  for (std::size_t i = 0; i < count; ++i) file += line(i) + "\n";
  return file;
}

// `t` as printf writes year, month, day, hour, minute and second in that order with `pattern`.
std::string clock_text(Timestamp t, const char* pattern) {
  const CivilTime c = epoch_to_civil(t);
  char text[64];
  std::snprintf(text, sizeof text, pattern, static_cast<int>(c.year), c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

// A layout that reads only a date is no answer when the lines carry a time of day; of the
// layouts that read as many lines, the one whose times ascend and then the one that writes
// fractions of a second is taken.
TEST(SuggestLayout, PrefersATimeOfDayThenAscendingThenPrecision) {
  const Timestamp t0 = utc(2005, 11, 9, 23, 50);
  auto at = [t0](std::size_t i) { return t0 + static_cast<Timestamp>(i) * 61; };
  struct Case {
    const char* what;
    std::string file;
    TimeLayout expected;
  };
  const Case cases[] = {
      // A dotted date alone early in the line, a syslog-like time later: the epoch field
      // is the only full time a layout reads.
      {"a date alone loses to an epoch field with a time of day",
       timed_lines(20,
                   [&](std::size_t i) {
                     return "- " + std::to_string(at(i)) + " 2005.11.09 tbird-admin1 " + "Nov " +
                            clock_text(at(i), "%02d-%02u-%02u %02u:%02u:%02u").substr(8) +
                            " local@tbird-admin1 /apps/x86_64/system/ganglia/bin/gmetad: data";
                   }),
       L::EpochField},
      {"a date alone loses to a time of day that reads fewer lines",
       timed_lines(10,
                   [&](std::size_t i) {
                     return (i < 7 ? std::to_string(at(i)) + " 2005.11.09 node-7 up"
                                   : "2005.11.09 node-7 " + std::string("checking"));
                   }),
       L::EpochField},
      {"a dotted date followed by its time keeps the dotted layout",
       timed_lines(10,
                   [&](std::size_t i) {
                     return clock_text(at(i), "%04d.%02u.%02u %02u:%02u:%02u") + " R02 RAS KERNEL";
                   }),
       L::DottedDate},
      // The header's time ascends; a request's epoch later in the line jumps about.
      {"of two full times, the ascending one",
       timed_lines(12,
                   [&](std::size_t i) {
                     return clock_text(at(i), "%02d%02u%02u %02u%02u%02u").substr(2) +
                            " 148 INFO req " + std::to_string(at((i * 7) % 12) - 86400);
                   }),
       L::CompactShort},
      {"the ascending one even when it comes later in the catalogue",
       timed_lines(12,
                   [&](std::size_t i) {
                     return clock_text(at((i * 7) % 12), "%02d%02u%02u %02u%02u%02u").substr(2) +
                            " 148 INFO req " + std::to_string(at(i) - 86400);
                   }),
       L::EpochField},
      // BGL: an epoch field, a dotted date and a dashed time with microseconds, all of the
      // same moment: the one written to the microsecond.
      {"of two ascending full times, the one with fractions of a second",
       timed_lines(10,
                   [&](std::size_t i) {
                     return "- " + std::to_string(at(i)) + " 2005.11.09 R02-M1-N0-C:J12-U11 " +
                            clock_text(at(i), "%04d-%02u-%02u-%02u.%02u.%02u") +
                            ".675872 R02-M1-N0-C:J12-U11 RAS KERNEL INFO cache parity";
                   }),
       L::DashedDotted},
      {"the epoch field when the dashed time has no fraction and comes later",
       timed_lines(10,
                   [&](std::size_t i) {
                     return "- " + std::to_string(at(i)) + ".5 2005.11.09 R02 " +
                            clock_text(at(i), "%04d-%02u-%02u-%02u.%02u.%02u") + " RAS";
                   }),
       L::EpochField},
  };
  for (const Case& c : cases) {
    const auto fit = suggest_layout(c.file, kJune2024);
    ASSERT_TRUE(fit) << c.what;
    EXPECT_EQ(layout_info(fit->layout).name, layout_info(c.expected).name) << c.what;
  }
}

TEST(TimeReader, ReadsWithTheLayoutOrTheFormat) {
  const TimeReader detected(LogFormat::Iso8601);
  const TimeReader chosen(L::Logcat, YearContext{2024, 6});
  const std::string iso = "2024-01-05T10:00:00Z";
  const std::string logcat = "03-17 16:13:38.811  1702  2395 D x";
  EXPECT_EQ(line_time(detected, iso), utc(2024, 1, 5, 10));
  EXPECT_EQ(line_time(detected, logcat), kNone);
  EXPECT_EQ(line_time(chosen, logcat), utc(2024, 3, 17, 16, 13, 38));
  EXPECT_EQ(line_time(chosen, iso), kNone);
  EXPECT_FALSE(TimeReader(LogFormat::Unknown).reads_times());
  EXPECT_TRUE(chosen.reads_times());
  EXPECT_EQ(reader_label(detected), format_label(LogFormat::Iso8601));
  EXPECT_EQ(reader_label(chosen), layout_info(L::Logcat).label);

  const std::string file = "header\n" + logcat + "\n03-18 00:00:00.000 1 2 D y\ntrailer\n";
  EXPECT_EQ(first_timestamp(file, chosen), utc(2024, 3, 17, 16, 13, 38));
  EXPECT_EQ(last_timestamp(file, chosen, 0), utc(2024, 3, 18));
  EXPECT_EQ(first_timestamp(file, TimeReader()), kNone);
}

// Syslog lines of a merged file take the year of their file, by the month rule of the layouts
// that write no year, and otherwise read as the syslog format reads them.
TEST(TimeReader, SyslogLinesCanTakeTheFilesYear) {
  TimeReader merged(LogFormat::Iso8601);
  merged.also = 1u << static_cast<unsigned>(LogFormat::Syslog);
  merged.year = {2024, 1};
  merged.syslog_file_year = true;
  TimeReader syslog(LogFormat::Syslog);
  syslog.year = {2024, 1};
  syslog.syslog_file_year = true;
  struct Case {
    TimeReader reader;
    std::string line;
    std::optional<Timestamp> expected;
  };
  const Case cases[] = {
      {syslog, "Dec 31 23:59:00 host a", utc(2023, 12, 31, 23, 59)},
      {syslog, "Jan  1 00:01:00 host a", utc(2024, 1, 1, 0, 1)},
      {syslog, "Feb 30 10:00:00 host carried over, as the format does", utc(2023, 3, 2, 10)},
      {merged, "Dec 31 23:59:00 host a", utc(2023, 12, 31, 23, 59)},
      {merged, "2024-01-05T10:00:00Z b", utc(2024, 1, 5, 10)},
      {LogFormat::Syslog, "Jan  1 00:01:00 host a", utc(current_year(), 1, 1, 0, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_time(c.reader, c.line), c.expected) << c.line;
  }
}

// Regression: a JSON log stamped -1e300 and 1e300 read the years -292277022657 and
// 292277026596, whose span overflowed the timeline's arithmetic. A reading outside the
// years 0 to 9999 (and the zones a line can write around them) is no time for any reader,
// and the next format of a merged log's reader is tried on that line instead.
TEST(TimeReader, ReadingsOutsideTheYears0To9999AreNoTime) {
  TimeReader merged(LogFormat::JsonLines);
  merged.also = 1u << static_cast<unsigned>(LogFormat::Iso8601);
  struct Case {
    TimeReader reader;
    std::string line;
    std::optional<Timestamp> expected;
  };
  const std::string earliest = std::to_string(kEarliestTime);
  const std::string latest = std::to_string(kLatestTime);
  const Case cases[] = {
      {LogFormat::JsonLines, R"({"ts":1e300})", kNone},
      {LogFormat::JsonLines, R"({"ts":-1e300})", kNone},
      {LogFormat::JsonLines, R"({"ts":-9223372036854775808})", kNone},
      {LogFormat::JsonLines, R"({"ts":)" + earliest + "}", kEarliestTime},
      {LogFormat::JsonLines, R"({"ts":)" + std::to_string(kEarliestTime - 1) + "}", kNone},
      {LogFormat::JsonLines, R"({"ts":)" + latest + "}", kLatestTime},
      {LogFormat::JsonLines, R"({"ts":)" + std::to_string(kLatestTime + 1) + "}", kNone},
      {LogFormat::JsonLines, R"({"ts":1700000000})", 1'700'000'000},
      {LogFormat::JsonLines, R"({"ts":-5})", -5},
      // Whatever a four-digit year and a zone can write is a time.
      {LogFormat::Iso8601, "0000-01-01T00:00:00+99:99 x", kEarliestTime},
      {LogFormat::Iso8601, "9999-12-31T23:59:60-99:99 x", kLatestTime},
      {LogFormat::AccessLog, "[01/Jan/0000:00:00:00 +9999] x", kEarliestTime},
      {merged, R"({"ts":1e300,"msg":"2024-01-05T10:00:00Z"})", utc(2024, 1, 5, 10)},
      {merged, R"({"ts":1e300})", kNone},
      {TimeReader(L::Logcat, {9999, 6}), "03-17 16:13:38.811 1 2 D x",
       utc(9999, 3, 17, 16, 13, 38)},
      {TimeReader(L::Logcat, {10001, 6}), "03-17 16:13:38.811 1 2 D x", kNone},
      {TimeReader(L::EpochField, {2024, 6}), "1000000000000 an id", kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_time(c.reader, c.line), c.expected) << c.line;
  }
  EXPECT_EQ(kEarliestTime, utc(0, 1, 1) - (99 * 3600 + 99 * 60));
  EXPECT_EQ(kLatestTime, utc(9999, 12, 31, 23, 59, 60) + (99 * 3600 + 99 * 60));
  // The first and last time of a file pass over readings that are no time.
  const std::string file = "{\"ts\":-1e300}\n{\"ts\":1700000000}\n{\"ts\":1e300}\n";
  EXPECT_EQ(first_timestamp(file, LogFormat::JsonLines), 1'700'000'000);
  EXPECT_EQ(last_timestamp(file, LogFormat::JsonLines, 0), 1'700'000'000);
}

}  // namespace
}  // namespace quorvel
