// Hand-written matchers for the time layouts of time_layouts.hpp. Each gives exactly the
// leftmost-first result of its regular expression in reference_extractors.cpp, which the
// differential test holds it to; the range checks after a match are shared.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/time/precise_time.hpp"
#include "quorvel/core/time/time_layouts.hpp"

namespace quorvel {
namespace {

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t';
}

// Bounds-checked reads of a line: a position past the end is never a digit or a byte.
class Text {
 public:
  explicit Text(Bytes line) noexcept : p_(line.data()), n_(line.size()) {}

  std::size_t size() const noexcept { return n_; }
  bool is(std::size_t at, char c) const noexcept { return at < n_ && p_[at] == c; }
  bool digit(std::size_t at) const noexcept { return at < n_ && is_digit(p_[at]); }
  bool digits(std::size_t at, std::size_t count) const noexcept {
    if (at > n_ || n_ - at < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_digit(p_[at + i])) return false;
    }
    return true;
  }
  // "Xxx": one capital and two small ASCII letters.
  bool name(std::size_t at) const noexcept {
    return at + 3 <= n_ && is_upper(p_[at]) && is_lower(p_[at + 1]) && is_lower(p_[at + 2]);
  }
  // The value of `count` digits known to be there.
  std::uint32_t number(std::size_t at, std::size_t count) const noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
      value = value * 10 + static_cast<std::uint32_t>(p_[at + i] - '0');
    return value;
  }
  std::optional<std::uint32_t> month(std::size_t at) const noexcept {
    return month_number(Bytes(p_ + at, 3));
  }
  // One or two digits at `at` taken greedily, as \d{1,2}: how many there are (0: none).
  std::size_t one_or_two(std::size_t at) const noexcept {
    if (!digit(at)) return 0;
    return digit(at + 1) ? 2 : 1;
  }
  const char* data() const noexcept { return p_; }

 private:
  const char* p_;
  std::size_t n_;
};

std::optional<Timestamp> checked(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                 std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  if (!is_valid_civil(year, month, day, hour, minute, second)) return std::nullopt;
  return civil_to_epoch(year, month, day, hour, minute, second);
}

using Precise = std::optional<PreciseTime>;

// `seconds` with the fraction of a second written at `at` (a point or a comma and digits),
// if any.
Precise with_fraction(std::optional<Timestamp> seconds, const Text& t, std::size_t at) {
  if (!seconds) return std::nullopt;
  const char* end = t.data() + t.size();
  return PreciseTime{*seconds, at < t.size() ? fraction_at(t.data() + at, end) : 0};
}

// `seconds` of a layout that writes no fraction.
Precise whole(std::optional<Timestamp> seconds) {
  if (!seconds) return std::nullopt;
  return PreciseTime{*seconds, 0};
}

// Two-digit years as POSIX strptime's %y reads them: 69-99 are 1969-1999, 00-68 2000-2068.
constexpr std::int64_t full_year(std::uint32_t yy) noexcept {
  return yy >= 69 ? 1900 + static_cast<std::int64_t>(yy) : 2000 + static_cast<std::int64_t>(yy);
}

constexpr std::int64_t unwritten_year(std::uint32_t month, const YearContext& year) noexcept {
  return month > year.month ? year.year - 1 : year.year;
}

// "h:mm:ss AM" on a 12-hour clock to the hour of the day: 12 AM is 0, 12 PM is 12. An hour
// outside 1-12 gives 24, which the range check refuses.
constexpr std::uint32_t hour_of_day(std::uint32_t hour, char meridiem) noexcept {
  if (hour < 1 || hour > 12) return 24;
  return hour % 12 + (meridiem == 'P' ? 12 : 0);
}

// "hh:mm:ss" at `at`.
bool clock_at(const Text& t, std::size_t at) noexcept {
  return t.digits(at, 2) && t.is(at + 2, ':') && t.digits(at + 3, 2) && t.is(at + 5, ':') &&
         t.digits(at + 6, 2);
}

std::optional<Timestamp> clock_time(const Text& t, std::size_t at, std::int64_t year,
                                    std::uint32_t month, std::uint32_t day) {
  return checked(year, month, day, t.number(at, 2), t.number(at + 3, 2), t.number(at + 6, 2));
}

// [Sun Dec 04 04:47:44 2005], or with a fraction of the second before the year.
Precise apache_error(const Text& t) {
  if (!t.is(0, '[') || !t.name(1) || !t.is(4, ' ') || !t.name(5) || !t.is(8, ' ') ||
      !t.digits(9, 2) || !t.is(11, ' ') || !clock_at(t, 12)) {
    return std::nullopt;
  }
  std::size_t at = 20;
  if (t.is(at, '.') && t.digit(at + 1)) {
    at += 2;
    while (t.digit(at)) ++at;
  }
  if (!t.is(at, ' ') || !t.digits(at + 1, 4) || !t.is(at + 5, ']')) return std::nullopt;
  const auto month = t.month(5);
  if (!month) return std::nullopt;
  return with_fraction(clock_time(t, 12, t.number(at + 1, 4), *month, t.number(9, 2)), t, 20);
}

// "h:mm:ss AM" at `at` after a date already read.
std::optional<Timestamp> twelve_hour(const Text& t, std::size_t at, std::int64_t year,
                                     std::uint32_t month, std::uint32_t day) {
  const std::size_t h = t.one_or_two(at);
  if (h == 0) return std::nullopt;
  const std::size_t m = at + h;
  if (!t.is(m, ':') || !t.digits(m + 1, 2) || !t.is(m + 3, ':') || !t.digits(m + 4, 2) ||
      !t.is(m + 6, ' ') || !(t.is(m + 7, 'A') || t.is(m + 7, 'P')) || !t.is(m + 8, 'M')) {
    return std::nullopt;
  }
  const std::uint32_t hour = hour_of_day(t.number(at, h), t.data()[m + 7]);
  return checked(year, month, day, hour, t.number(m + 1, 2), t.number(m + 4, 2));
}

// Jan 5, 2024 10:00:00 AM
Precise java_logging(const Text& t) {
  if (!t.name(0) || !t.is(3, ' ')) return std::nullopt;
  const std::size_t d = t.one_or_two(4);
  if (d == 0) return std::nullopt;
  const std::size_t y = 4 + d + 2;  // past ", "
  if (!t.is(4 + d, ',') || !t.is(5 + d, ' ') || !t.digits(y, 4) || !t.is(y + 4, ' ')) {
    return std::nullopt;
  }
  const auto month = t.month(0);
  if (!month) return std::nullopt;
  return whole(twelve_hour(t, y + 5, t.number(y, 4), *month, t.number(4, d)));
}

// 1/5/2024 10:00:00 AM
Precise us_date(const Text& t) {
  const std::size_t m = t.one_or_two(0);
  if (m == 0 || !t.is(m, '/')) return std::nullopt;
  const std::size_t d = t.one_or_two(m + 1);
  if (d == 0) return std::nullopt;
  const std::size_t y = m + 1 + d + 1;
  if (!t.is(y - 1, '/') || !t.digits(y, 4) || !t.is(y + 4, ' ')) return std::nullopt;
  return whole(twelve_hour(t, y + 5, t.number(y, 4), t.number(0, m), t.number(m + 1, d)));
}

// 05-Jan-2024 10:00:00
Precise tomcat(const Text& t) {
  if (!t.digits(0, 2) || !t.is(2, '-') || !t.name(3) || !t.is(6, '-') || !t.digits(7, 4) ||
      !t.is(11, ' ') || !clock_at(t, 12)) {
    return std::nullopt;
  }
  const auto month = t.month(3);
  if (!month) return std::nullopt;
  return with_fraction(clock_time(t, 12, t.number(7, 4), *month, t.number(0, 2)), t, 20);
}

// 20171223-22:15:29:606
Precise compact_millis(const Text& t) {
  if (!t.digits(0, 8) || !t.is(8, '-') || !clock_at(t, 9) || !t.is(17, ':') || !t.digits(18, 3)) {
    return std::nullopt;
  }
  const auto seconds = clock_time(t, 9, t.number(0, 4), t.number(4, 2), t.number(6, 2));
  if (!seconds) return std::nullopt;
  return PreciseTime{*seconds, t.number(18, 3) * 1'000'000};
}

// 2005-06-03-15.42.50 anywhere: the leftmost place it fits is read. Candidates are visited
// by the '.' that follows the hour, rarer in such lines than the dashes, in order.
Precise dashed_dotted(const Text& t) {
  constexpr std::size_t kLength = 19;
  constexpr std::size_t kDot = 13;  // the first '.' within the pattern
  if (t.size() < kLength) return std::nullopt;
  const char* begin = t.data();
  const std::size_t last = t.size() - kLength;  // last possible start
  std::size_t dot = kDot;
  while (dot <= last + kDot) {
    const void* found = std::memchr(begin + dot, '.', last + kDot - dot + 1);
    if (found == nullptr) return std::nullopt;
    dot = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
    const std::size_t p = dot - kDot;
    if (t.is(p + 4, '-') && t.is(p + 7, '-') && t.is(p + 10, '-') && t.is(p + 16, '.') &&
        t.digits(p, 4) && t.digits(p + 5, 2) && t.digits(p + 8, 2) && t.digits(p + 11, 2) &&
        t.digits(p + 14, 2) && t.digits(p + 17, 2)) {
      return with_fraction(checked(t.number(p, 4), t.number(p + 5, 2), t.number(p + 8, 2),
                                   t.number(p + 11, 2), t.number(p + 14, 2), t.number(p + 17, 2)),
                           t, p + 19);
    }
    ++dot;
  }
  return std::nullopt;
}

// "yyyy/MM/dd HH:mm:ss" or "yy/MM/dd HH:mm:ss" at the start.
Precise slash_date(const Text& t, std::size_t year_digits) {
  const std::size_t y = year_digits;
  if (!t.digits(0, y) || !t.is(y, '/') || !t.digits(y + 1, 2) || !t.is(y + 3, '/') ||
      !t.digits(y + 4, 2) || !t.is(y + 6, ' ') || !clock_at(t, y + 7)) {
    return std::nullopt;
  }
  const std::int64_t year = y == 4 ? t.number(0, 4) : full_year(t.number(0, 2));
  return with_fraction(clock_time(t, y + 7, year, t.number(y + 1, 2), t.number(y + 4, 2)), t,
                       y + 15);
}

// 240105 10:00:00, or 240105  9:00:00 with the hour padded by a space.
Precise mysql(const Text& t) {
  if (!t.digits(0, 6) || !t.is(6, ' ')) return std::nullopt;
  std::uint32_t hour = 0;
  if (t.is(7, ' ') && t.digit(8)) {
    hour = t.number(8, 1);
  } else if (t.digits(7, 2)) {
    hour = t.number(7, 2);
  } else {
    return std::nullopt;
  }
  if (!t.is(9, ':') || !t.digits(10, 2) || !t.is(12, ':') || !t.digits(13, 2)) return std::nullopt;
  return with_fraction(checked(full_year(t.number(0, 2)), t.number(2, 2), t.number(4, 2), hour,
                               t.number(10, 2), t.number(13, 2)),
                       t, 15);
}

// 081109 203615, not followed by another digit.
Precise compact_short(const Text& t) {
  if (!t.digits(0, 6) || !t.is(6, ' ') || !t.digits(7, 6) || t.digit(13)) return std::nullopt;
  return with_fraction(checked(full_year(t.number(0, 2)), t.number(2, 2), t.number(4, 2),
                               t.number(7, 2), t.number(9, 2), t.number(11, 2)),
                       t, 13);
}

// I0105 10:00:00.123456, the first letter the severity.
Precise klog(const Text& t, const YearContext& year) {
  if (t.size() == 0) return std::nullopt;
  const char level = t.data()[0];
  if ((level != 'I' && level != 'W' && level != 'E' && level != 'F') || !t.digits(1, 4) ||
      !t.is(5, ' ') || !clock_at(t, 6) || !t.is(14, '.') || !t.digits(15, 6)) {
    return std::nullopt;
  }
  const std::uint32_t month = t.number(1, 2);
  return with_fraction(clock_time(t, 6, unwritten_year(month, year), month, t.number(3, 2)), t, 14);
}

// 03-17 16:13:38.811
Precise logcat(const Text& t, const YearContext& year) {
  if (!t.digits(0, 2) || !t.is(2, '-') || !t.digits(3, 2) || !t.is(5, ' ') || !clock_at(t, 6) ||
      !t.is(14, '.') || !t.digits(15, 3)) {
    return std::nullopt;
  }
  const std::uint32_t month = t.number(0, 2);
  return with_fraction(clock_time(t, 6, unwritten_year(month, year), month, t.number(3, 2)), t, 14);
}

// [10.30 16:49:06]
Precise month_day(const Text& t, const YearContext& year) {
  if (!t.is(0, '[') || !t.digits(1, 2) || !t.is(3, '.') || !t.digits(4, 2) || !t.is(6, ' ') ||
      !clock_at(t, 7) || !t.is(15, ']')) {
    return std::nullopt;
  }
  const std::uint32_t month = t.number(1, 2);
  return whole(clock_time(t, 7, unwritten_year(month, year), month, t.number(4, 2)));
}

// "Jan  5 10:00:00" as the detected syslog format reads it, with the file's year.
Precise syslog_file_year(const Text& t, const YearContext& year) {
  if (!t.name(0) || !t.is(3, ' ')) return std::nullopt;
  std::size_t at = 4;
  while (t.is(at, ' ')) ++at;
  const std::size_t d = t.one_or_two(at);
  if (d == 0 || !t.is(at + d, ' ') || !clock_at(t, at + d + 1)) return std::nullopt;
  const auto month = t.month(0);
  if (!month) return std::nullopt;
  return with_fraction(
      clock_time(t, at + d + 1, unwritten_year(*month, year), *month, t.number(at, d)), t,
      at + d + 9);
}

// 2005.06.03 with no digit on either side, or 2005.06.03 15:42:50 with none after; a date
// alone is read as its midnight.
Precise dotted_date(const Text& t) {
  constexpr std::size_t kLength = 10;
  constexpr std::size_t kDot = 4;  // the first '.' within the date
  if (t.size() < kLength) return std::nullopt;
  const char* begin = t.data();
  const std::size_t last = t.size() - kLength;
  std::size_t dot = kDot;
  while (dot <= last + kDot) {
    const void* found = std::memchr(begin + dot, '.', last + kDot - dot + 1);
    if (found == nullptr) return std::nullopt;
    dot = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
    const std::size_t p = dot - kDot;
    if ((p == 0 || !is_digit(begin[p - 1])) && t.digits(p, 4) && t.digits(p + 5, 2) &&
        t.is(p + 7, '.') && t.digits(p + 8, 2)) {
      const std::int64_t year = t.number(p, 4);
      const std::uint32_t month = t.number(p + 5, 2);
      const std::uint32_t day = t.number(p + 8, 2);
      if (t.is(p + 10, ' ') && clock_at(t, p + 11) && !t.digit(p + 19)) {
        return with_fraction(clock_time(t, p + 11, year, month, day), t, p + 19);
      }
      if (!t.digit(p + 10)) return whole(checked(year, month, day, 0, 0, 0));
    }
    ++dot;
  }
  return std::nullopt;
}

// The first field among the first six that is a count of 9 to 13 digits, perhaps with a
// fraction of a second after a point (dropped, never rounded), whose time falls in
// [kEpochFieldEarliest, kEpochFieldLatest]; fields are runs of bytes other than space and
// tab. More than kEpochMillisAbove counts milliseconds.
Precise epoch_field(const Text& t) {
  const char* p = t.data();
  const std::size_t n = t.size();
  std::size_t at = 0;
  while (at < n && is_blank(p[at])) ++at;
  for (std::size_t field = 0; field < kEpochFieldsRead && at < n; ++field) {
    const std::size_t start = at;
    while (at < n && is_digit(p[at])) ++at;
    const std::size_t length = at - start;
    std::uint32_t nanos = 0;
    if (at + 1 < n && p[at] == '.' && is_digit(p[at + 1])) {
      nanos = fraction_at(p + at, p + n);
      at += 2;
      while (at < n && is_digit(p[at])) ++at;
    }
    const bool ends = at == n || is_blank(p[at]);
    if (ends && length >= 9 && length <= 13) {
      Timestamp value = 0;
      for (std::size_t i = start; i < start + length; ++i) value = value * 10 + (p[i] - '0');
      if (value > kEpochMillisAbove) {
        // A count of milliseconds: its fraction is of a millisecond.
        nanos = static_cast<std::uint32_t>(value % 1000) * 1'000'000 + nanos / 1000;
        value /= 1000;
      }
      if (value >= kEpochFieldEarliest && value <= kEpochFieldLatest) {
        return PreciseTime{value, nanos};
      }
    }
    while (at < n && !is_blank(p[at])) ++at;
    // A last field with nothing after it cannot be passed over to reach another.
    if (at == n) break;
    while (at < n && is_blank(p[at])) ++at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PreciseTime> layout_precise_timestamp(TimeLayout layout, const YearContext& year,
                                                    Bytes line) {
  const Text t(line);
  switch (layout) {
    case TimeLayout::ApacheError:
      return apache_error(t);
    case TimeLayout::JavaLogging:
      return java_logging(t);
    case TimeLayout::UsDate:
      return us_date(t);
    case TimeLayout::Tomcat:
      return tomcat(t);
    case TimeLayout::CompactMillis:
      return compact_millis(t);
    case TimeLayout::DashedDotted:
      return dashed_dotted(t);
    case TimeLayout::SlashDate:
      return slash_date(t, 4);
    case TimeLayout::Log4jShortYear:
      return slash_date(t, 2);
    case TimeLayout::Mysql:
      return mysql(t);
    case TimeLayout::CompactShort:
      return compact_short(t);
    case TimeLayout::Klog:
      return klog(t, year);
    case TimeLayout::Logcat:
      return logcat(t, year);
    case TimeLayout::MonthDay:
      return month_day(t, year);
    case TimeLayout::SyslogFileYear:
      return syslog_file_year(t, year);
    case TimeLayout::DottedDate:
      return dotted_date(t);
    case TimeLayout::EpochField:
      return epoch_field(t);
  }
  return std::nullopt;
}

std::optional<Timestamp> layout_timestamp(TimeLayout layout, const YearContext& year, Bytes line) {
  return seconds_of(layout_precise_timestamp(layout, year, line));
}

}  // namespace quorvel
