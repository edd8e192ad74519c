// The timestamp patterns as RE2 expressions, each compiled once per process: the
// definition the hand-written extractors in timestamp_extractors.cpp and
// layout_extractors.cpp must agree with.
#include "reference_extractors.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"

namespace quorvel::detail {
namespace {

constexpr int kMaxGroups = 10;  // the whole match and up to nine groups

// Bytes, not UTF-8: log lines are arbitrary bytes. The patterns are fixed texts, so a
// compile error cannot happen and needs no log.
RE2::Options byte_options() {
  RE2::Options options;
  // Latin-1 makes each byte one character, so bytes such as 0xFF never stop a match and every
  // captured group is a byte range of the line itself.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// Function-local statics: compiled by the first caller, the others wait for it.
const RE2& iso_pattern() {
  // Unanchored, so the stamp may sit anywhere in the text. Groups: 1 to 6 are the date and time, 7
  // is the zone sign, 8 and 9 are the zone hours and minutes. Group 7 stays empty for Z or no
  // zone, and the fraction is never captured.
  static const RE2 re(
      R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:[.,]\d+)?(?:Z|([+-])(\d{2}):?(\d{2}))?)",
      byte_options());
  return re;
}

const RE2& access_log_pattern() {
  // Groups: 1 is the day, 2 the month name, 3 the year, 4 to 6 the time, 7 the zone sign, 8 and 9
  // the zone hours and minutes; the zone is not optional here.
  static const RE2 re(
      R"(\[(\d{2})/([A-Z][a-z]{2})/(\d{4}):(\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})\])",
      byte_options());
  return re;
}

const RE2& syslog_pattern() {
  // Anchored at the line's start. The day may be padded with extra spaces, as in "Mar  5
  // 10:00:00", and no year is captured.
  static const RE2 re(R"(^([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}))", byte_options());
  return re;
}

// One per layout, in the order of the enum. Every group of digits is a field; the
// evaluation below says which is which.
constexpr std::array<const char*, 16> kLayoutPatterns = {
    R"(^\[[A-Z][a-z]{2} ([A-Z][a-z]{2}) (\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.\d+)? (\d{4})\])",
    R"(^([A-Z][a-z]{2}) (\d{1,2}), (\d{4}) (\d{1,2}):(\d{2}):(\d{2}) ([AP])M)",
    R"(^(\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{2}):(\d{2}) ([AP])M)",
    R"(^(\d{2})-([A-Z][a-z]{2})-(\d{4}) (\d{2}):(\d{2}):(\d{2}))",
    R"(^(\d{4})(\d{2})(\d{2})-(\d{2}):(\d{2}):(\d{2}):\d{3})",
    R"((\d{4})-(\d{2})-(\d{2})-(\d{2})\.(\d{2})\.(\d{2}))",
    R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}))",
    R"(^(\d{2})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}))",
    R"(^(\d{2})(\d{2})(\d{2}) (?: (\d)|(\d{2})):(\d{2}):(\d{2}))",
    R"(^(\d{2})(\d{2})(\d{2}) (\d{2})(\d{2})(\d{2})(?:\D|$))",
    R"(^[IWEF](\d{2})(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{6})",
    R"(^(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3})",
    R"(^\[(\d{2})\.(\d{2}) (\d{2}):(\d{2}):(\d{2})\])",
    R"(^([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}))",
    R"((?:^|\D)(\d{4})\.(\d{2})\.(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?(?:\D|$))",
    // The first such field; epoch_field_pattern looks at each of the six in turn, since one
    // whose time is implausible is passed over.
    R"(^[ \t]*(?:[^ \t]+[ \t]+){0,5}?(\d{9,13})(?:\.\d+)?(?:[ \t]|$))",
};

// The field after the first `before` of them, when it is a count of 9 to 13 digits with or
// without a fraction.
const RE2& epoch_field_pattern(std::size_t before) {
  // Pattern k skips exactly k fields ({k}), unlike the lazy {0,5}? of the layout table. This lets
  // the caller reject one implausible count and try the next field. The caller must pass `before`
  // below kEpochFieldsRead.
  static const std::array<const RE2*, kEpochFieldsRead> compiled = [] {
    std::array<const RE2*, kEpochFieldsRead> res{};
    for (std::size_t k = 0; k < kEpochFieldsRead; ++k) {
      const std::string pattern = R"(^[ \t]*(?:[^ \t]+[ \t]+){)" + std::to_string(k) +
                                  R"(}(\d{9,13})(?:\.\d+)?(?:[ \t]|$))";
      res[k] = new RE2(pattern, byte_options());  // lives as long as the process
    }
    return res;
  }();
  return *compiled[before];
}

const RE2& layout_pattern(TimeLayout layout) {
  // The table is indexed by the enum's value, so the enum's order must match kLayoutPatterns entry
  // for entry.
  static const std::array<const RE2*, kLayoutPatterns.size()> compiled = [] {
    std::array<const RE2*, kLayoutPatterns.size()> res{};
    for (std::size_t i = 0; i < kLayoutPatterns.size(); ++i) {
      res[i] = new RE2(kLayoutPatterns[i], byte_options());  // lives as long as the process
    }
    return res;
  }();
  return *compiled[static_cast<std::size_t>(layout)];
}

struct Groups {
  re2::StringPiece g[kMaxGroups];
};

// Unanchored search over the whole line. A group that took no part in the match keeps null data,
// which the Mysql, DottedDate and ISO readers test for. No match gives nullopt.
std::optional<Groups> search(const RE2& re, Bytes text) {
  Groups groups;
  const int n = re.NumberOfCapturingGroups() + 1;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                groups.g, n)) {
    return std::nullopt;
  }
  return groups;
}

// A captured digit group as a signed decimal; anything unreadable counts as 0.
std::int64_t field(re2::StringPiece group) {
  // The whole group must parse. An empty or non-participating group gives 0, so "07" reads as 7.
  std::int64_t value = 0;
  const char* end = group.data() + group.size();
  auto [ptr, ec] = std::from_chars(group.data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

std::uint32_t small_field(re2::StringPiece group) {
  return static_cast<std::uint32_t>(field(group));
}

// Fields come from digit groups and are never negative, so only upper bounds are tested. A second
// of 60 allows a leap second. The hour 24 that twelve_hour returns is rejected here, as is
// 2023-02-29, through days_in_month.
std::optional<Timestamp> checked(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute, std::int64_t second) {
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const auto m = static_cast<std::uint32_t>(month);
  if (day > days_in_month(year, m)) return std::nullopt;
  return civil_to_epoch(year, m, static_cast<std::uint32_t>(day), static_cast<std::uint32_t>(hour),
                        static_cast<std::uint32_t>(minute), static_cast<std::uint32_t>(second));
}

// Pivot at 69: 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to 2068.
std::int64_t two_digit_year(std::int64_t yy) {
  return yy >= 69 ? 1900 + yy : 2000 + yy;
}

// A month later than the context's belongs to the year before. With a context of March 2024, a
// line dated November reads as 2023, and a line dated March reads as 2024.
std::int64_t year_before_or_of(std::int64_t month, const YearContext& year) {
  return month > year.month ? year.year - 1 : year.year;
}

std::optional<std::int64_t> month_of(re2::StringPiece name) {
  const auto month = month_number(Bytes(name.data(), name.size()));
  if (!month) return std::nullopt;
  return *month;
}

// 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13. An hour of 0 or above 12 gives 24, which
// checked then rejects.
std::int64_t twelve_hour(std::int64_t hour, re2::StringPiece meridiem) {
  if (hour < 1 || hour > 12) return 24;
  return hour % 12 + (meridiem[0] == 'P' ? 12 : 0);
}

}  // namespace

std::optional<Timestamp> reference_layout_timestamp(TimeLayout layout, const YearContext& year,
                                                    Bytes line) {
  if (layout == TimeLayout::EpochField) {
    // Fields are tried in order, and the first plausible count wins. A count above
    // kEpochMillisAbove is taken as milliseconds and divided by 1000, so any fraction of a second
    // is dropped.
    for (std::size_t before = 0; before < kEpochFieldsRead; ++before) {
      const std::optional<Groups> found = search(epoch_field_pattern(before), line);
      if (!found) continue;
      const std::int64_t count = field(found->g[1]);
      const std::int64_t seconds = count > kEpochMillisAbove ? count / 1000 : count;
      if (seconds >= kEpochFieldEarliest && seconds <= kEpochFieldLatest) return seconds;
    }
    return std::nullopt;
  }
  const std::optional<Groups> found = search(layout_pattern(layout), line);
  if (!found) return std::nullopt;
  const auto& g = found->g;
  switch (layout) {
    // The weekday is not captured: group 1 is the month name, 2 the day, 3 to 5 the time and 6 the
    // year.
    case TimeLayout::ApacheError: {
      const auto month = month_of(g[1]);
      if (!month) return std::nullopt;
      return checked(field(g[6]), *month, field(g[2]), field(g[3]), field(g[4]), field(g[5]));
    }
    // Group 1 is the month name, 2 the day, 3 the year, 4 the twelve-hour clock and 7 the A or P
    // before M.
    case TimeLayout::JavaLogging: {
      const auto month = month_of(g[1]);
      if (!month) return std::nullopt;
      return checked(field(g[3]), *month, field(g[2]), twelve_hour(field(g[4]), g[7]), field(g[5]),
                     field(g[6]));
    }
    // Month comes before day: 03/04/2024 is March 4.
    case TimeLayout::UsDate:
      return checked(field(g[3]), field(g[1]), field(g[2]), twelve_hour(field(g[4]), g[7]),
                     field(g[5]), field(g[6]));
    // Day first, then the month name, then the year.
    case TimeLayout::Tomcat: {
      const auto month = month_of(g[2]);
      if (!month) return std::nullopt;
      return checked(field(g[3]), *month, field(g[1]), field(g[4]), field(g[5]), field(g[6]));
    }
    // These three layouts capture year, month, day, hour, minute and second in that order.
    case TimeLayout::CompactMillis:
    case TimeLayout::DashedDotted:
    case TimeLayout::SlashDate:
      return checked(field(g[1]), field(g[2]), field(g[3]), field(g[4]), field(g[5]), field(g[6]));
    case TimeLayout::Log4jShortYear:
    case TimeLayout::CompactShort:
      return checked(two_digit_year(field(g[1])), field(g[2]), field(g[3]), field(g[4]),
                     field(g[5]), field(g[6]));
    // The hour is either one digit after an extra space (group 4) or two digits (group 5). Only
    // the one that matched has data, so minute and second sit in groups 6 and 7.
    case TimeLayout::Mysql: {
      const std::int64_t hour = g[4].data() != nullptr ? field(g[4]) : field(g[5]);
      return checked(two_digit_year(field(g[1])), field(g[2]), field(g[3]), hour, field(g[6]),
                     field(g[7]));
    }
    // No year is written; group 1 is the month and also decides the year through the context.
    case TimeLayout::Klog:
    case TimeLayout::Logcat:
    case TimeLayout::MonthDay:
      return checked(year_before_or_of(field(g[1]), year), field(g[1]), field(g[2]), field(g[3]),
                     field(g[4]), field(g[5]));
    case TimeLayout::SyslogFileYear: {
      const auto month = month_of(g[1]);
      if (!month) return std::nullopt;
      return checked(year_before_or_of(*month, year), *month, field(g[2]), field(g[3]), field(g[4]),
                     field(g[5]));
    }
    // The time is optional: without group 4, the date reads as midnight.
    case TimeLayout::DottedDate:
      if (g[4].data() == nullptr) {
        return checked(field(g[1]), field(g[2]), field(g[3]), 0, 0, 0);
      }
      return checked(field(g[1]), field(g[2]), field(g[3]), field(g[4]), field(g[5]), field(g[6]));
    // Unreachable: the epoch layout returned before the switch.
    case TimeLayout::EpochField:
      break;  // read above
  }
  return std::nullopt;
}

// Fields go to civil_to_epoch as read, without the range checks of checked.
std::optional<Timestamp> reference_iso_timestamp(Bytes text) {
  const std::optional<Groups> m = search(iso_pattern(), text);
  if (!m) return std::nullopt;
  Timestamp ts = civil_to_epoch(field(m->g[1]), small_field(m->g[2]), small_field(m->g[3]),
                                small_field(m->g[4]), small_field(m->g[5]), small_field(m->g[6]));
  if (m->g[7].data() != nullptr) {
    const Timestamp offset = field(m->g[8]) * 3'600 + field(m->g[9]) * 60;
    // Subtracting a positive offset gives UTC: 12:00+02:00 becomes 10:00, and 12:00-05:00 becomes
    // 17:00. Z or no zone is taken as UTC.
    ts = m->g[7][0] == '-' ? ts + offset : ts - offset;
  }
  return ts;
}

std::optional<Timestamp> reference_access_log_timestamp(Bytes line) {
  const std::optional<Groups> m = search(access_log_pattern(), line);
  if (!m) return std::nullopt;
  const std::optional<std::uint32_t> month = month_number(Bytes(m->g[2].data(), m->g[2].size()));
  if (!month) return std::nullopt;
  const Timestamp ts =
      civil_to_epoch(field(m->g[3]), *month, small_field(m->g[1]), small_field(m->g[4]),
                     small_field(m->g[5]), small_field(m->g[6]));
  const Timestamp offset = field(m->g[8]) * 3'600 + field(m->g[9]) * 60;
  // The zone is always present here: -0500 adds five hours.
  return m->g[7][0] == '-' ? ts + offset : ts - offset;
}

std::optional<Timestamp> reference_syslog_timestamp(Bytes line) {
  const std::optional<Groups> m = search(syslog_pattern(), line);
  if (!m) return std::nullopt;
  const std::optional<std::uint32_t> month = month_number(Bytes(m->g[1].data(), m->g[1].size()));
  if (!month) return std::nullopt;
  // The year comes from current_year(), not from a YearContext.
  return civil_to_epoch(current_year(), *month, small_field(m->g[2]), small_field(m->g[3]),
                        small_field(m->g[4]), small_field(m->g[5]));
}

}  // namespace quorvel::detail
