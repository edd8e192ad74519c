// Calendar arithmetic on the proleptic Gregorian calendar, every day 86,400 seconds,
// no time zones; and the UTC text form of a timestamp. Timestamp extraction from
// log lines is in log_format.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

struct CivilDate {
  std::int64_t year = 1970;  // year 0 exists and precedes year 1
  std::uint32_t month = 1;   // 1 to 12
  std::uint32_t day = 1;     // 1 to 31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct CivilTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Days since 1970-01-01. No range check: month 13 is January of the next year.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) noexcept;

// Seconds since the epoch. No range check; out-of-range fields simply carry over.
Timestamp civil_to_epoch(std::int64_t year, std::uint32_t month, std::uint32_t day,
                         std::uint32_t hour, std::uint32_t minute, std::uint32_t second) noexcept;

CivilDate civil_from_days(std::int64_t days) noexcept;

// Days in `month` (1 to 12) of `year`; 0 for any other month.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) noexcept;

// True when every field is in its range: month 1-12, day within the month, hour 0-23,
// minute 0-59, second 0-60 (60 for a leap second, which carries into the next minute).
bool is_valid_civil(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                    std::uint32_t minute, std::uint32_t second) noexcept;
CivilTime epoch_to_civil(Timestamp ts) noexcept;

// "YYYY-MM-DD HH:MM:SS", the year zero-padded to at least four characters
// (the sign counting), defined for every 64-bit value.
std::string format_utc(Timestamp ts);

// Calendar year, in UTC, of the system clock now (a clock before 1970 counts as 1970).
std::int64_t current_year() noexcept;

}  // namespace quorvel
