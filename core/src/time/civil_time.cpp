// Calendar arithmetic (days <-> proleptic Gregorian dates) and the UTC text form of a
// timestamp. The extractors that feed it are in log_format.cpp and timestamp_extractors.cpp.
#include "quorvel/core/time/civil_time.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysPerEra = 146'097;      // days in 400 Gregorian years
constexpr std::int64_t kEpochShiftDays = 719'468;  // days from 0000-03-01 to 1970-01-01

// Years come from user input and JSON numbers, so the steps where a sum or product can
// leave the 64-bit range wrap (two's complement) instead of being undefined.
constexpr std::int64_t wrap_add(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrap_sub(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrap_mul(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Appends `value` zero-padded to `width` digits; the magnitude is taken in unsigned
// arithmetic so that the most negative year cannot overflow.
void append_padded(std::string& out, std::uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) noexcept {
  // The year is counted from March so that the leap day falls at its end.
  const std::int64_t y = month < 3 ? wrap_sub(year, 1) : year;
  const std::int64_t era = (y >= 0 ? y : wrap_sub(y, 399)) / 400;
  const std::int64_t yoe = wrap_sub(y, wrap_mul(era, 400));
  const std::uint32_t mp = (month + 9u) % 12u;  // wraps in 32 bits for a huge month, as intended
  const std::int64_t doy =
      (153 * static_cast<std::int64_t>(mp) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = wrap_add(wrap_add(wrap_mul(yoe, 365), yoe / 4 - yoe / 100), doy);
  return wrap_sub(wrap_add(wrap_mul(era, kDaysPerEra), doe), kEpochShiftDays);
}

Timestamp civil_to_epoch(std::int64_t year, std::uint32_t month, std::uint32_t day,
                         std::uint32_t hour, std::uint32_t minute, std::uint32_t second) noexcept {
  const std::int64_t time_of_day = static_cast<std::int64_t>(hour) * 3'600 +
                                   static_cast<std::int64_t>(minute) * 60 +
                                   static_cast<std::int64_t>(second);
  return wrap_add(wrap_mul(days_from_civil(year, month, day), kSecondsPerDay), time_of_day);
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = wrap_add(days, kEpochShiftDays);
  const std::int64_t era = (z >= 0 ? z : wrap_sub(z, kDaysPerEra - 1)) / kDaysPerEra;
  const std::int64_t doe = wrap_sub(z, wrap_mul(era, kDaysPerEra));
  // doe is in [0, 146096] unless z was within one era of the 64-bit minimum; the wrapping
  // steps below keep even that garbage free of undefined behaviour.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = wrap_sub(doe, wrap_add(wrap_mul(365, yoe), yoe / 4 - yoe / 100));
  const std::int64_t mp = wrap_add(wrap_mul(5, doy), 2) / 153;
  const std::int64_t day = wrap_add(wrap_sub(doy, wrap_add(wrap_mul(153, mp), 2) / 5), 1);
  const std::int64_t month = mp < 10 ? wrap_add(mp, 3) : wrap_sub(mp, 9);
  const std::int64_t year = wrap_add(wrap_add(yoe, wrap_mul(era, 400)), month <= 2 ? 1 : 0);
  return CivilDate{year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) noexcept {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is_valid_civil(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                    std::uint32_t minute, std::uint32_t second) noexcept {
  return day >= 1 && day <= days_in_month(year, month) && hour <= 23 && minute <= 59 &&
         second <= 60;
}

CivilTime epoch_to_civil(Timestamp ts) noexcept {
  // Floor division, written so that neither step can overflow at the ends of the range.
  std::int64_t days = ts / kSecondsPerDay;
  std::int64_t sod = ts % kSecondsPerDay;
  if (sod < 0) {
    sod += kSecondsPerDay;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  return CivilTime{date.year,
                   date.month,
                   date.day,
                   static_cast<std::uint32_t>(sod / 3'600),
                   static_cast<std::uint32_t>(sod % 3'600 / 60),
                   static_cast<std::uint32_t>(sod % 60)};
}

std::string format_utc(Timestamp ts) {
  const CivilTime t = epoch_to_civil(ts);
  std::string out;
  out.reserve(32);
  if (t.year < 0) {
    // The sign counts toward the four characters: year -1 is "-001".
    out.push_back('-');
    append_padded(out, 0 - static_cast<std::uint64_t>(t.year), 3);
  } else {
    append_padded(out, static_cast<std::uint64_t>(t.year), 4);
  }
  out.push_back('-');
  append_padded(out, t.month, 2);
  out.push_back('-');
  append_padded(out, t.day, 2);
  out.push_back(' ');
  append_padded(out, t.hour, 2);
  out.push_back(':');
  append_padded(out, t.minute, 2);
  out.push_back(':');
  append_padded(out, t.second, 2);
  return out;
}

std::int64_t current_year() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) seconds = 0;  // a clock set before 1970 counts as the epoch itself
  return civil_from_days(seconds / kSecondsPerDay).year;
}

}  // namespace quorvel
