// Time layouts a log may follow beyond the formats detect_format knows: their names,
// labels and examples, the year a layout that writes none takes from the file, the
// per-line extractors (layout_extractors.cpp) and the suggestion of a layout for a file.
// Reading a file's lines with a layout or a detected format is time_reader.hpp's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/time/precise_time.hpp"

namespace quorvel {

enum class TimeLayout : std::uint8_t {
  ApacheError,     // [Sun Dec 04 04:47:44 2005] at the start
  JavaLogging,     // Jan 5, 2024 10:00:00 AM at the start
  UsDate,          // 1/5/2024 10:00:00 AM at the start
  Tomcat,          // 05-Jan-2024 10:00:00.123 at the start
  CompactMillis,   // 20171223-22:15:29:606 at the start
  DashedDotted,    // 2005-06-03-15.42.50.675872 anywhere
  SlashDate,       // 2024/01/05 10:00:00 at the start (Go, nginx error)
  Log4jShortYear,  // 17/06/09 20:10:40 at the start
  Mysql,           // 240105 10:00:00 or 240105  9:00:00 at the start
  CompactShort,    // 081109 203615 at the start
  Klog,            // I0105 10:00:00.123456 at the start, no year
  Logcat,          // 03-17 16:13:38.811 at the start, no year
  MonthDay,        // [10.30 16:49:06] at the start, no year
  SyslogFileYear,  // syslog's "Jan  5 10:00:00", year from the file
  DottedDate,      // 2005.06.03 anywhere, a time after it if one follows
  EpochField,      // a field of 9 to 13 digits among the first six
};

// What supplies a year that a line does not write: the file's last modification, in UTC.
// A line's month later in the year than `month` belongs to the year before.
struct YearContext {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1 to 12
  friend bool operator==(const YearContext&, const YearContext&) = default;
};

YearContext year_context(Timestamp modified) noexcept;

// The year context of the open file `fd`, from its last modification time; of the clock's
// time now when the file cannot be asked.
YearContext file_year_context(int fd) noexcept;

struct LayoutInfo {
  TimeLayout layout;
  std::string_view name;     // short and stable: what commands and the command line take
  std::string_view label;    // what a person is shown
  std::string_view example;  // a line written in the layout
};

// Every layout, in the order a suggestion prefers them on a tie: specific before loose.
std::span<const LayoutInfo> time_layouts() noexcept;

const LayoutInfo& layout_info(TimeLayout layout) noexcept;

// The layout called `name`, byte for byte; none for any other text.
std::optional<TimeLayout> layout_named(std::string_view name) noexcept;

inline constexpr std::size_t kEpochFieldsRead = 6;                 // fields EpochField looks among
inline constexpr Timestamp kEpochMillisAbove = 1'000'000'000'000;  // larger counts are ms
// An epoch field counts only when its time falls in the years 1990 to 2100: an id or a size
// of 9 to 13 digits seldom does, and is passed over for the fields after it.
inline constexpr Timestamp kEpochFieldEarliest = 631'152'000;  // 1990-01-01 00:00:00
inline constexpr Timestamp kEpochFieldLatest = 4'133'980'799;  // 2100-12-31 23:59:59

// Timestamp of one line (terminator removed) under `layout`, years not written taken
// from `year`. No time zone is written in any layout: times are UTC. A field out of range
// (month 13, hour 25, day 0, 30 February) gives none, never a carried-over date.
std::optional<Timestamp> layout_timestamp(TimeLayout layout, const YearContext& year, Bytes line);

// The same reading with the fraction of a second the line writes after its seconds (a point
// or a comma and digits; compact-millis's colon and three digits; the digits after an epoch
// field's point, or the milliseconds of a count of them); its seconds are layout_timestamp's.
std::optional<PreciseTime> layout_precise_timestamp(TimeLayout layout, const YearContext& year,
                                                    Bytes line);

// A layout and the first line of a file's sample it reads, with that line's time.
struct LayoutFit {
  TimeLayout layout;
  ByteOffset line_offset = 0;
  Bytes line;  // the example line's text, a view of the file
  Timestamp time = 0;
};

// How finely a line's reading under a layout was written: a date alone (read as its
// midnight), a time to the second, or one with fractions of a second after it.
enum class TimePrecision : std::uint8_t { Day, Second, Fraction };

// How finely `line`, which `layout` reads as `time`, writes that time.
TimePrecision written_precision(TimeLayout layout, Bytes line, Timestamp time);

// What one layout makes of a file's first lines.
struct LayoutTally {
  TimeLayout layout{};
  std::size_t reads = 0;           // non-empty lines it reads
  std::size_t clocks = 0;          // of them, with a time of day
  std::size_t fractions = 0;       // of them, with fractions of a second written
  std::size_t descents = 0;        // of them, read as earlier than the one read before
  std::optional<LayoutFit> first;  // the first line it reads
};

// Every layout's reading of the first kDetectionSampleLines lines, best first: the most
// lines read with a time of day (a date alone tells the timeline nothing), then the most
// lines read, then the fewest steps back in time (the field that ascends is the log's own
// time), then the most with fractions of a second; ties in the order of time_layouts().
struct LayoutSample {
  std::size_t sampled = 0;  // non-empty lines among those looked at
  std::vector<LayoutTally> layouts;
};
LayoutSample sample_layouts(Bytes file, const YearContext& year);

// The best of sample_layouts that reads at least three fifths of the non-empty lines looked
// at, and the first of them it reads; none when no layout reads that many.
std::optional<LayoutFit> suggest_layout(Bytes file, const YearContext& year);

}  // namespace quorvel
