// How the lines of one file are read for their time: a detected format (log_format.hpp)
// or a chosen layout (time_layouts.hpp) with the year it supplies; and the bounded scans
// for a file's first and last time. Everything that reads a line's time takes a TimeReader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/time/time_layouts.hpp"

namespace quorvel {

struct TimeReader {
  LogFormat format = LogFormat::Unknown;  // read with when no layout is chosen
  std::optional<TimeLayout> layout;       // when chosen, it reads every line instead
  YearContext year;                       // years a layout leaves unwritten
  // Further formats, as bits 1 << LogFormat, tried in turn on a line `format` finds no time
  // in: the lines of a log merged from files of several formats.
  std::uint8_t also = 0;
  // Further layouts, as bits 1 << TimeLayout, tried after `also` with `year`: the lines of a
  // merged log whose files were read with layouts.
  std::uint32_t also_layouts = 0;
  // Syslog lines (of `format` or of `also`) take their year from `year` rather than from the
  // clock: the files of a merge, each read with the year it was last written in.
  bool syslog_file_year = false;

  constexpr TimeReader() = default;
  // A detected format reads as itself, so a format stands wherever a reader is asked for.
  constexpr TimeReader(LogFormat detected) noexcept : format(detected) {}  // NOLINT: implicit
  constexpr TimeReader(TimeLayout chosen, YearContext file_year) noexcept
      : layout(chosen), year(file_year) {}

  // False only for an Unknown format without a layout or further ones: no line has a time.
  constexpr bool reads_times() const noexcept {
    return layout.has_value() || format != LogFormat::Unknown || also != 0 || also_layouts != 0;
  }
  friend bool operator==(const TimeReader&, const TimeReader&) = default;
};

// The times a line is read as holding: the years 0 to 9999 that a four-digit year writes,
// widened by the largest zone offset a line can write (99 hours and 99 minutes). A reading
// outside them (a JSON number of 1e300, a year taken from a file dated far off) is no time
// at all, so that no sum or difference of two times comes near the 64-bit limits.
inline constexpr Timestamp kWidestZoneSeconds = 99 * 3'600 + 99 * 60;
inline constexpr Timestamp kEarliestTime = -62'167'219'200 - kWidestZoneSeconds;  // 0000-01-01
inline constexpr Timestamp kLatestTime = 253'402'300'800 + kWidestZoneSeconds;    // 10000-01-01

constexpr bool is_readable_time(Timestamp time) noexcept {
  return time >= kEarliestTime && time <= kLatestTime;
}

// The layout's label when one is chosen, else format_label of the format; for an Unknown
// format with further layouts, the label of the first of them.
std::string_view reader_label(const TimeReader& reader) noexcept;

// Timestamp of one line (terminator removed); a switch, not a virtual call, picks the
// extractor. Every reader of times goes through here, so a reading outside
// [kEarliestTime, kLatestTime] is no time for all of them.
std::optional<Timestamp> line_time(const TimeReader& reader, Bytes line);

// The same line's time with the fraction of a second it writes (precise_time.hpp): its
// seconds are line_time's. A merge orders lines by it.
std::optional<PreciseTime> line_precise_time(const TimeReader& reader, Bytes line);

// First timestamp among the first kFirstTimestampWindow lines of the file.
std::optional<Timestamp> first_timestamp(Bytes file, const TimeReader& reader);

// Timestamp of the last line that has one, among the lines from `last_checkpoint`
// (the index's last checkpoint) to the end of the file.
std::optional<Timestamp> last_timestamp(Bytes file, const TimeReader& reader,
                                        ByteOffset last_checkpoint);

}  // namespace quorvel
