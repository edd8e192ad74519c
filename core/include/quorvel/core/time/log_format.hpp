// The four timestamp conventions a log may follow, how a file's convention is
// detected from its first lines, and the per-line extractors. Calendar arithmetic
// is in civil_time.hpp; further layouts, in time_layouts.hpp; the first/last time
// scans, in time_reader.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/time/precise_time.hpp"
#include "quorvel/core/time/time_layouts.hpp"

namespace quorvel {

enum class LogFormat : std::uint8_t {
  JsonLines = 0,  // one JSON object per line with a time key
  AccessLog = 1,  // [05/Jan/2024:10:00:00 -0700]
  Syslog = 2,     // "Jan  5 10:00:00" at the start of the line, no year
  Iso8601 = 3,    // 2024-01-05T10:00:00Z anywhere in the line
  Unknown = 4,    // no timestamps detected
};

std::string_view format_label(LogFormat format) noexcept;

inline constexpr std::size_t kDetectionSampleLines = 64;    // lines read by detect_format
inline constexpr std::size_t kFirstTimestampWindow = 2048;  // lines read by first_timestamp

// Lines a format must read among `sampled` non-empty sample lines: three fifths, rounded up.
constexpr std::size_t lines_needed(std::size_t sampled) noexcept {
  return (3 * sampled + 4) / 5;
}

// Decided from the first 64 lines of the file.
LogFormat detect_format(Bytes file);

// Timestamp of one line (terminator removed) under `format`; none for Unknown.
std::optional<Timestamp> line_timestamp(LogFormat format, Bytes line);

std::optional<Timestamp> json_line_timestamp(Bytes line);
std::optional<Timestamp> access_log_timestamp(Bytes line);
std::optional<Timestamp> syslog_timestamp(Bytes line);
// The same, the year taken from the file's last modification instead of the clock (a month
// later in the year than that one meaning the year before): a merged log's syslog lines,
// each file's read with its own year.
std::optional<Timestamp> syslog_timestamp(Bytes line, const YearContext& year);
std::optional<Timestamp> iso_timestamp(Bytes text);

// The same readings with the fraction of a second the line writes (precise_time.hpp), their
// seconds always those above: ISO's fraction after the seconds, syslog's when one follows
// them, and a JSON number's or ISO string's. An access log writes none.
std::optional<PreciseTime> line_precise_timestamp(LogFormat format, Bytes line);
std::optional<PreciseTime> json_line_precise_timestamp(Bytes line);
std::optional<PreciseTime> syslog_precise_timestamp(Bytes line);
std::optional<PreciseTime> syslog_precise_timestamp(Bytes line, const YearContext& year);
std::optional<PreciseTime> iso_precise_timestamp(Bytes text);

// "Jan" to "Dec", byte for byte, to 1 to 12.
std::optional<std::uint32_t> month_number(Bytes name) noexcept;

}  // namespace quorvel
