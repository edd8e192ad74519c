// The catalogue of time layouts, the year a file supplies, and the suggestion of a layout
// for a file no format was detected in. The extractors are in layout_extractors.cpp.
#include "quorvel/core/time/time_layouts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>

#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"

namespace quorvel {
namespace {

// In the order of the enum, which is also the suggestion's order of preference.
constexpr std::array<LayoutInfo, 16> kLayouts = {{
    {TimeLayout::ApacheError, "apache-error", "[EEE MMM dd HH:mm:ss yyyy] (Apache error log)",
     "[Sun Dec 04 04:47:44 2005] [error] mod_jk child workerEnv in error state 6"},
    {TimeLayout::JavaLogging, "java", "MMM d, yyyy h:mm:ss a (Java logging)",
     "Jan 5, 2024 10:00:00 AM org.example.Server start"},
    {TimeLayout::UsDate, "us-date", "M/d/yyyy h:mm:ss a (US date, 12-hour clock)",
     "1/5/2024 10:00:00 AM Service started"},
    {TimeLayout::Tomcat, "tomcat", "dd-MMM-yyyy HH:mm:ss.SSS (Tomcat)",
     "05-Jan-2024 10:00:00.123 INFO [main] org.apache.catalina.startup.Catalina.start Server "
     "startup in [1234] milliseconds"},
    {TimeLayout::CompactMillis, "compact-millis", "yyyyMMdd-HH:mm:ss:SSS (compact, milliseconds)",
     "20171223-22:15:29:606|Step_LSC|30002312|onStandStepChanged 3579"},
    {TimeLayout::DashedDotted, "dashed-dotted", "yyyy-MM-dd-HH.mm.ss (dashed date, dotted time)",
     "- 1117838570 2005.06.03 R02-M1-N0-C:J12-U11 2005-06-03-15.42.50.675872 R02-M1-N0-C:J12-U11 "
     "RAS KERNEL INFO instruction cache parity error corrected"},
    {TimeLayout::SlashDate, "slash-date", "yyyy/MM/dd HH:mm:ss (Go log, nginx error log)",
     "2024/01/05 10:00:00 [error] 1234#0: *5 open() \"/var/www/favicon.ico\" failed (2: No "
     "such file or directory)"},
    {TimeLayout::Log4jShortYear, "log4j-yy", "yy/MM/dd HH:mm:ss (log4j, Spark)",
     "17/06/09 20:10:40 INFO spark.SparkContext: Running Spark version 2.1.0"},
    {TimeLayout::Mysql, "mysql", "yyMMdd H:mm:ss (MySQL)",
     "240105 10:00:00 [Note] /usr/sbin/mysqld: ready for connections."},
    {TimeLayout::CompactShort, "compact-yy", "yyMMdd HHmmss (compact, HDFS)",
     "081109 203615 148 INFO dfs.DataNode$PacketResponder: PacketResponder 1 for block "
     "blk_38865049064139660 terminating"},
    {TimeLayout::Klog, "klog", "Lmmdd HH:mm:ss.uuuuuu (klog, glog; year from the file)",
     "I0105 10:00:00.123456    1234 main.go:42] Starting controller"},
    {TimeLayout::Logcat, "logcat", "MM-dd HH:mm:ss.SSS (Android logcat; year from the file)",
     "03-17 16:13:38.811  1702  2395 D WindowManager: printFreezingDisplayLogs opening app "
     "wtoken = AppWindowToken"},
    {TimeLayout::MonthDay, "month-day", "[MM.dd HH:mm:ss] (Proxifier; year from the file)",
     "[10.30 16:49:06] chrome.exe - proxy.cse.cuhk.edu.hk:5070 open through proxy "
     "proxy.cse.cuhk.edu.hk:5070 HTTPS"},
    {TimeLayout::SyslogFileYear, "syslog-file-year", "MMM d HH:mm:ss (syslog; year from the file)",
     "Jan  5 10:00:00 host sshd[1234]: Accepted publickey for admin"},
    {TimeLayout::DottedDate, "dotted-date", "yyyy.MM.dd [HH:mm:ss] (dotted date)",
     "2005.06.03 15:42:50 R02-M1-N0-C:J12-U11 RAS KERNEL INFO generating core.2275"},
    {TimeLayout::EpochField, "epoch-field",
     "epoch seconds or milliseconds (a field of 9-13 digits among the first six)",
     "134681 node-246 unix.hw state_change.unavailable 1077804742 1 Component State Change"},
}};

// Out-of-range positions read as "not a digit", so callers can probe past the end of the line
// without a size check of their own.
bool digit_at(Bytes text, std::size_t at) noexcept {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// Where `needle` first occurs in `text`, if it does.
std::optional<std::size_t> find_text(Bytes text, std::string_view needle) noexcept {
  const std::size_t at = text.find(needle);
  return at == Bytes::npos ? std::nullopt : std::optional(at);
}

// `time` as `pattern` writes year, month, day, hour, minute and second.
std::string civil_text(Timestamp time, const char* pattern) {
  // The pattern receives the year as long long, followed by month, day, hour, minute and second.
  // For example, time 0 with "%04lld.%02u.%02u 00:00:00" gives "1970.01.01 00:00:00". snprintf
  // cuts any result longer than 39 characters.
  const CivilTime c = epoch_to_civil(time);
  char text[40];
  std::snprintf(text, sizeof text, pattern, static_cast<long long>(c.year), c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

// An epoch field among the first six written with a fraction or in milliseconds, whose
// whole seconds are `time`.
bool epoch_with_fraction(Bytes text, Timestamp time) {
  // Fields are separated by spaces or tabs, and at most kEpochFieldsRead fields are examined.
  // After the leading digit run of each field, the rest of that field is skipped before the next
  // field is read.
  std::size_t at = 0;
  for (std::size_t field = 0; field < kEpochFieldsRead && at < text.size(); ++field) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t start = at;
    while (digit_at(text, at)) ++at;
    const std::size_t digits = at - start;
    const bool point = at + 1 < text.size() && text[at] == '.' && digit_at(text, at + 1);
    // A digit run qualifies only if it is 9 to 13 digits long and also either has a '.' followed
    // by a digit or is longer than 10 digits. So "1077804742.5" and a 13-digit millisecond count
    // both qualify, while a plain 10-digit "1077804742" does not, because that is whole seconds.
    if ((point || digits > 10) && digits >= 9 && digits <= 13) {
      Timestamp value = 0;
      for (std::size_t i = start; i < at; ++i) value = value * 10 + (text[i] - '0');
      // A value above kEpochMillisAbove is taken as milliseconds and reduced to whole seconds, so
      // a count such as 1077804742123 compares as 1077804742.
      if (value > kEpochMillisAbove) value /= 1000;
      if (value == time) return true;
    }
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
  }
  return false;
}

}  // namespace

// Decides whether the line wrote a fraction, whole seconds or only a date for the time the layout
// read. Layouts not listed here always count as whole seconds, and the three listed first always
// write a fraction.
TimePrecision written_precision(TimeLayout layout, Bytes line, Timestamp time) {
  switch (layout) {
    case TimeLayout::CompactMillis:
    case TimeLayout::Klog:
    case TimeLayout::Logcat:
      return TimePrecision::Fraction;
    case TimeLayout::ApacheError:  // [Sun Dec 04 04:47:44.123 2005]
    case TimeLayout::Tomcat:       // 05-Jan-2024 10:00:00.123
      // These fixed positions assume the stamp starts the line. "[Sun Dec 04 04:47:44" and
      // "05-Jan-2024 10:00:00" are each 20 bytes long, so a written fraction puts '.' at byte 20
      // and a digit at byte 21.
      return line.size() > 21 && line[20] == '.' && digit_at(line, 21) ? TimePrecision::Fraction
                                                                       : TimePrecision::Second;
    case TimeLayout::DashedDotted: {
      // Rebuilds the stamp from the time already read, for example "2005-06-03-15.42.50.". That
      // text is 20 bytes, so a digit at offset 20 from where it is found means a fraction such as
      // ".675872" follows. A line with no '.' after the seconds does not match and counts as whole
      // seconds.
      const auto at = find_text(line, civil_text(time, "%04lld-%02u-%02u-%02u.%02u.%02u."));
      return at && digit_at(line, *at + 20) ? TimePrecision::Fraction : TimePrecision::Second;
    }
    case TimeLayout::DottedDate:
      // A date alone reads as its midnight; a midnight written out is a time of day.
      if (time % 86400 != 0) return TimePrecision::Second;
      // At exact midnight, only the literal "yyyy.MM.dd 00:00:00" counts as a time of day; a bare
      // date is Day precision.
      return find_text(line, civil_text(time, "%04lld.%02u.%02u 00:00:00")) ? TimePrecision::Second
                                                                            : TimePrecision::Day;
    case TimeLayout::EpochField:
      return epoch_with_fraction(line, time) ? TimePrecision::Fraction : TimePrecision::Second;
    default:
      return TimePrecision::Second;
  }
}

YearContext year_context(Timestamp modified) noexcept {
  const CivilTime t = epoch_to_civil(modified);
  return {t.year, t.month};
}

// The file's modification time supplies the year and month. If fstat fails, the current system
// clock is used instead.
YearContext file_year_context(int fd) noexcept {
  struct stat info {};
  if (fstat(fd, &info) == 0) return year_context(static_cast<Timestamp>(info.st_mtim.tv_sec));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return year_context(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::span<const LayoutInfo> time_layouts() noexcept {
  return kLayouts;
}

const LayoutInfo& layout_info(TimeLayout layout) noexcept {
  // The layout's enum value indexes the table directly, so it must be one of the 16 catalogued
  // layouts.
  return kLayouts[static_cast<std::size_t>(layout)];
}

// Names match exactly and case-sensitively, as in "apache-error"; an unknown name gives none.
std::optional<TimeLayout> layout_named(std::string_view name) noexcept {
  for (const LayoutInfo& info : kLayouts) {
    if (info.name == name) return info.layout;
  }
  return std::nullopt;
}

LayoutSample sample_layouts(Bytes file, const YearContext& year) {
  LayoutSample sample;
  sample.layouts.resize(kLayouts.size());
  // The tallies start in catalogue order, so the stable sort below keeps the earlier layout ahead
  // on equal ranks.
  for (std::size_t i = 0; i < kLayouts.size(); ++i) sample.layouts[i].layout = kLayouts[i].layout;
  // last[i] holds the previous time layout i read and is indexed by catalogue position. This is
  // safe because sorting happens only after the walk ends.
  std::array<Timestamp, kLayouts.size()> last{};
  std::size_t walked = 0;
  walk_lines(file, 0, file.size(), [&](ByteOffset at, Bytes text) {
    if (!text.empty()) {
      ++sample.sampled;
      for (std::size_t i = 0; i < kLayouts.size(); ++i) {
        const auto ts = layout_timestamp(kLayouts[i].layout, year, text);
        if (!ts) continue;
        LayoutTally& tally = sample.layouts[i];
        // The first successful read records the line's offset, text and time. Descents are counted
        // only from the second read on, each time a time is earlier than the one before it.
        if (tally.reads++ == 0) {
          tally.first = LayoutFit{kLayouts[i].layout, at, text, *ts};
        } else if (*ts < last[i]) {
          ++tally.descents;
        }
        last[i] = *ts;
        // Through the fallthrough, a Fraction line counts toward both fractions and clocks, while
        // a date-only Day line counts toward neither.
        switch (written_precision(kLayouts[i].layout, text, *ts)) {
          case TimePrecision::Fraction:
            ++tally.fractions;
            [[fallthrough]];
          case TimePrecision::Second:
            ++tally.clocks;
            break;
          case TimePrecision::Day:
            break;
        }
      }
    }
    return ++walked < kDetectionSampleLines;
  });
  // Better: more lines read with a time of day, then more lines read, then fewer steps
  // back in time, then more fractions written; on a tie, the earlier layout.
  auto rank = [](const LayoutTally& t) {
    // Subtracting from the maximum turns fewer descents into a larger tuple element: 0 descents
    // ranks as max and 3 as max − 3, so the descending sort prefers the steadier layout.
    return std::make_tuple(t.clocks, t.reads, std::numeric_limits<std::size_t>::max() - t.descents,
                           t.fractions);
  };
  // Tuples compare element by element, so clocks decide first and later elements only break ties.
  std::stable_sort(sample.layouts.begin(), sample.layouts.end(),
                   [&](const LayoutTally& a, const LayoutTally& b) { return rank(a) > rank(b); });
  return sample;
}

// Returns the first line read by the best-ranked layout that reached the threshold. Because clocks
// rank first, a layout that read more lines but fewer times of day is checked later.
std::optional<LayoutFit> suggest_layout(Bytes file, const YearContext& year) {
  const LayoutSample sample = sample_layouts(file, year);
  // With no non-empty lines there is nothing to suggest.
  if (sample.sampled == 0) return std::nullopt;
  for (const LayoutTally& tally : sample.layouts) {
    if (tally.reads >= lines_needed(sample.sampled)) return tally.first;
  }
  return std::nullopt;
}

}  // namespace quorvel
