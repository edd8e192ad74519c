// Hand-written matchers for the ISO-8601, access-log and syslog timestamp patterns. They
// give exactly the leftmost-first results of the regular expressions kept, as the
// reference they are tested against, in reference_extractors.cpp; the JSON reader is
// in json_timestamp.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"

namespace quorvel {
namespace {

// The patterns' \d is ASCII 0-9 only.
constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}

constexpr std::uint32_t digit(const char* p) noexcept {
  return static_cast<std::uint32_t>(*p - '0');
}
constexpr std::uint32_t two_digits(const char* p) noexcept {
  return digit(p) * 10 + digit(p + 1);
}
constexpr std::uint32_t four_digits(const char* p) noexcept {
  return two_digits(p) * 100 + two_digits(p + 2);
}

constexpr bool all_digits(const char* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(p[i])) return false;
  }
  return true;
}

// "dddd-dd-dd?dd:dd:dd" where ? is 'T' or ' ': the part of the ISO pattern that every
// match has, so the leftmost place it fits is where the match starts.
constexpr std::size_t kIsoCoreLength = 19;
constexpr std::size_t kIsoDashOffset = 4;  // position of the first '-' within the core

bool iso_core_at(const char* p) noexcept {
  return all_digits(p, 4) && p[4] == '-' && all_digits(p + 5, 2) && p[7] == '-' &&
         all_digits(p + 8, 2) && (p[10] == 'T' || p[10] == ' ') && all_digits(p + 11, 2) &&
         p[13] == ':' && all_digits(p + 14, 2) && p[16] == ':' && all_digits(p + 17, 2);
}

// Signed offset in seconds of the zone written at p (up to `end`), or 0 when no numeric
// zone follows: "Z", nothing at all and a sign not followed by dd[:]dd are all UTC.
Timestamp iso_zone_offset(const char* p, const char* end) noexcept {
  if (end - p < 5 || (*p != '+' && *p != '-')) return 0;
  const char* hours = p + 1;
  if (!all_digits(hours, 2)) return 0;
  const char* minutes = hours + 2;
  // The optional colon is tried first; when the digits do not follow it, going without it
  // cannot match either, since the colon then stands where a digit is needed.
  if (*minutes == ':') ++minutes;
  if (end - minutes < 2 || !all_digits(minutes, 2)) return 0;
  const Timestamp offset = static_cast<Timestamp>(two_digits(hours)) * 3'600 +
                           static_cast<Timestamp>(two_digits(minutes)) * 60;
  return *p == '-' ? offset : -offset;
}

}  // namespace

std::optional<PreciseTime> iso_precise_timestamp(Bytes text) {
  if (text.size() < kIsoCoreLength) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* last_start = end - kIsoCoreLength;
  // Each candidate start has its first '-' four bytes in, so visiting the dashes in order
  // visits the starts in order.
  const char* dash = begin + kIsoDashOffset;
  while (dash <= last_start + kIsoDashOffset) {
    dash = static_cast<const char*>(
        std::memchr(dash, '-', static_cast<std::size_t>(last_start + kIsoDashOffset - dash + 1)));
    if (dash == nullptr) return std::nullopt;
    const char* p = dash - kIsoDashOffset;
    if (iso_core_at(p)) {
      Timestamp ts = civil_to_epoch(four_digits(p), two_digits(p + 5), two_digits(p + 8),
                                    two_digits(p + 11), two_digits(p + 14), two_digits(p + 17));
      const char* after = p + kIsoCoreLength;
      // A fraction only counts with at least one digit; past nanoseconds it is dropped,
      // never rounded.
      const std::uint32_t nanos = fraction_at(after, end);
      if (after + 1 < end && (*after == '.' || *after == ',') && is_digit(after[1])) {
        after += 2;
        while (after < end && is_digit(*after)) ++after;
      }
      return PreciseTime{ts + iso_zone_offset(after, end), nanos};
    }
    ++dash;
  }
  return std::nullopt;
}

std::optional<Timestamp> iso_timestamp(Bytes text) {
  return seconds_of(iso_precise_timestamp(text));
}

std::optional<Timestamp> access_log_timestamp(Bytes line) {
  // "[dd/Mon/yyyy:hh:mm:ss +hhmm]", fixed width.
  constexpr std::size_t kLength = 28;
  if (line.size() < kLength) return std::nullopt;
  const char* begin = line.data();
  const char* last_start = begin + (line.size() - kLength);
  const char* p = begin;
  while (p <= last_start) {
    p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(last_start - p + 1)));
    if (p == nullptr) return std::nullopt;
    if (all_digits(p + 1, 2) && p[3] == '/' && is_upper(p[4]) && is_lower(p[5]) && is_lower(p[6]) &&
        p[7] == '/' && all_digits(p + 8, 4) && p[12] == ':' && all_digits(p + 13, 2) &&
        p[15] == ':' && all_digits(p + 16, 2) && p[18] == ':' && all_digits(p + 19, 2) &&
        p[21] == ' ' && (p[22] == '+' || p[22] == '-') && all_digits(p + 23, 4) && p[27] == ']') {
      // Only the first match is read: a bad month name there means no timestamp at all.
      const std::optional<std::uint32_t> month = month_number(Bytes(p + 4, 3));
      if (!month) return std::nullopt;
      const Timestamp ts =
          civil_to_epoch(four_digits(p + 8), *month, two_digits(p + 1), two_digits(p + 13),
                         two_digits(p + 16), two_digits(p + 19));
      const Timestamp offset = static_cast<Timestamp>(two_digits(p + 23)) * 3'600 +
                               static_cast<Timestamp>(two_digits(p + 25)) * 60;
      return p[22] == '-' ? ts + offset : ts - offset;
    }
    ++p;
  }
  return std::nullopt;
}

namespace {

// "Mon +d{1,2} hh:mm:ss" at the very start of the line, its year given by `year_of` from the
// month, and the fraction of a second written right after it, if any.
template <class YearOf>
std::optional<PreciseTime> syslog_stamp(Bytes line, YearOf year_of) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (line.size() < 4 || !is_upper(p[0]) || !is_lower(p[1]) || !is_lower(p[2]) || p[3] != ' ') {
    return std::nullopt;
  }
  const char* q = p + 4;
  while (q < end && *q == ' ') ++q;
  // The spaces are taken greedily, and one or two day digits must then be followed by
  // exactly one space; giving a space or a digit back never helps.
  if (q == end || !is_digit(*q)) return std::nullopt;
  std::uint32_t day = digit(q++);
  if (q < end && is_digit(*q)) day = day * 10 + digit(q++);
  if (end - q < 9 || q[0] != ' ' || !all_digits(q + 1, 2) || q[3] != ':' || !all_digits(q + 4, 2) ||
      q[6] != ':' || !all_digits(q + 7, 2)) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> month = month_number(Bytes(p, 3));
  if (!month) return std::nullopt;
  return PreciseTime{civil_to_epoch(year_of(*month), *month, day, two_digits(q + 1),
                                    two_digits(q + 4), two_digits(q + 7)),
                     fraction_at(q + 9, end)};
}

}  // namespace

std::optional<PreciseTime> syslog_precise_timestamp(Bytes line) {
  return syslog_stamp(line, [](std::uint32_t) { return current_year(); });
}

std::optional<PreciseTime> syslog_precise_timestamp(Bytes line, const YearContext& year) {
  return syslog_stamp(line, [&year](std::uint32_t month) {
    return month > year.month ? year.year - 1 : year.year;
  });
}

std::optional<Timestamp> syslog_timestamp(Bytes line) {
  return seconds_of(syslog_precise_timestamp(line));
}

std::optional<Timestamp> syslog_timestamp(Bytes line, const YearContext& year) {
  return seconds_of(syslog_precise_timestamp(line, year));
}

}  // namespace quorvel
