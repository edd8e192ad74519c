// The catalogue of time layouts, the year a file supplies, and the suggestion of a layout
// for a file no format was detected in. The extractors are in layout_extractors.cpp.
#include "quorvel/core/time/time_layouts.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstddef>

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

}  // namespace

YearContext year_context(Timestamp modified) noexcept {
  const CivilTime t = epoch_to_civil(modified);
  return {t.year, t.month};
}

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
  return kLayouts[static_cast<std::size_t>(layout)];
}

std::optional<TimeLayout> layout_named(std::string_view name) noexcept {
  for (const LayoutInfo& info : kLayouts) {
    if (info.name == name) return info.layout;
  }
  return std::nullopt;
}

std::optional<LayoutFit> suggest_layout(Bytes file, const YearContext& year) {
  struct Tally {
    std::size_t hits = 0;
    std::optional<LayoutFit> first;  // the first sample line the layout reads
  };
  std::array<Tally, kLayouts.size()> tallies;
  std::size_t walked = 0;
  std::size_t sampled = 0;  // non-empty lines among those walked, as detect_format counts
  walk_lines(file, 0, file.size(), [&](ByteOffset at, Bytes text) {
    if (!text.empty()) {
      ++sampled;
      for (std::size_t i = 0; i < kLayouts.size(); ++i) {
        const auto ts = layout_timestamp(kLayouts[i].layout, year, text);
        if (!ts) continue;
        if (tallies[i].hits++ == 0) tallies[i].first = LayoutFit{kLayouts[i].layout, at, text, *ts};
      }
    }
    return ++walked < kDetectionSampleLines;
  });
  if (sampled == 0) return std::nullopt;
  const Tally* best = nullptr;
  for (const Tally& tally : tallies) {
    if (tally.hits >= lines_needed(sampled) && (best == nullptr || tally.hits > best->hits)) {
      best = &tally;
    }
  }
  return best ? best->first : std::nullopt;
}

}  // namespace quorvel
