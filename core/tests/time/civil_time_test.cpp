// Calendar arithmetic and the UTC text form (civil_time.hpp): known dates, carries of
// out-of-range fields, round trips, and wrapping instead of undefined behaviour at the
// ends of the 64-bit range.
#include "quorvel/core/time/civil_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>

namespace quorvel {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(CivilToEpoch, KnownDates) {
  struct Case {
    std::int64_t year;
    std::uint32_t month, day, hour, minute, second;
    Timestamp expected;
  };
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {1969, 12, 31, 23, 59, 59, -1},
      {2000, 3, 1, 0, 0, 0, 951'868'800},
      {2024, 1, 5, 0, 0, 0, 1'704'412'800},
      {0, 1, 1, 0, 0, 0, -62'167'219'200},
      {2000, 2, 29, 0, 0, 0, 951'782'400},    // leap day of a 400-year leap year
      {1900, 3, 1, 0, 0, 0, -2'203'891'200},  // 1900 has no 29 February
      {2023, 11, 14, 22, 13, 20, 1'700'000'000},
      {-1, 12, 31, 23, 59, 59, -62'167'219'201},
      {10000, 1, 1, 0, 0, 0, 253'402'300'800},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civil_to_epoch(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(CivilToEpoch, OutOfRangeFieldsCarryOver) {
  struct Case {
    std::int64_t year;
    std::uint32_t month, day, hour, minute, second;
    std::int64_t same_year;
    std::uint32_t same_month, same_day, same_hour, same_minute, same_second;
  };
  const Case cases[] = {
      {2024, 2, 30, 0, 0, 0, 2024, 3, 1, 0, 0, 0},      // past the end of February
      {2023, 2, 29, 0, 0, 0, 2023, 3, 1, 0, 0, 0},      // not a leap year
      {2024, 13, 1, 0, 0, 0, 2025, 1, 1, 0, 0, 0},      // month 13 is next January
      {2024, 0, 1, 0, 0, 0, 2023, 12, 1, 0, 0, 0},      // month 0 is last December
      {2024, 1, 0, 0, 0, 0, 2023, 12, 31, 0, 0, 0},     // day 0 is the day before
      {2024, 1, 5, 23, 59, 60, 2024, 1, 6, 0, 0, 0},    // a leap second is just the next second
      {2024, 1, 5, 99, 99, 99, 2024, 1, 9, 4, 40, 39},  // an hour of 99
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civil_to_epoch(c.year, c.month, c.day, c.hour, c.minute, c.second),
              civil_to_epoch(c.same_year, c.same_month, c.same_day, c.same_hour, c.same_minute,
                             c.same_second))
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second;
  }
}

TEST(CivilFromDays, RoundTripsWithDaysFromCivil) {
  // Every day of four 400-year eras around year 0 and the epoch, then random far days.
  for (std::int64_t days = -1'000'000; days <= 1'000'000; ++days) {
    const CivilDate date = civil_from_days(days);
    ASSERT_GE(date.month, 1u);
    ASSERT_LE(date.month, 12u);
    ASSERT_GE(date.day, 1u);
    ASSERT_LE(date.day, 31u);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
  }
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> far(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
  for (int i = 0; i < 100'000; ++i) {
    const std::int64_t days = far(rng);
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
  }
}

TEST(EpochToCivil, SplitsTheDayWithFloorDivision) {
  EXPECT_EQ(epoch_to_civil(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(epoch_to_civil(-86'400), (CivilTime{1969, 12, 31, 0, 0, 0}));
  EXPECT_EQ(epoch_to_civil(-86'401), (CivilTime{1969, 12, 30, 23, 59, 59}));
  EXPECT_EQ(epoch_to_civil(1'704'452'400), (CivilTime{2024, 1, 5, 11, 0, 0}));

  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> any(-(std::int64_t{1} << 55), std::int64_t{1} << 55);
  for (int i = 0; i < 100'000; ++i) {
    const Timestamp ts = any(rng);
    const CivilTime t = epoch_to_civil(ts);
    ASSERT_EQ(civil_to_epoch(t.year, t.month, t.day, t.hour, t.minute, t.second), ts) << ts;
  }
}

TEST(FormatUtc, Texts) {
  struct Case {
    Timestamp ts;
    const char* expected;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {1'700'000'000, "2023-11-14 22:13:20"},
      {253'402'300'800, "10000-01-01 00:00:00"},
      {253'402'300'799, "9999-12-31 23:59:59"},
      {-62'167'219'200, "0000-01-01 00:00:00"},
      {-62'167'219'201, "-001-12-31 23:59:59"},    // the sign counts toward four characters
      {-377'673'580'801, "-9999-12-31 23:59:59"},  // five characters once the sign is added
      {-62'135'596'800, "0001-01-01 00:00:00"},
      {kMax, "292277026596-12-04 15:30:07"},
      {kMin, "-292277022657-01-27 08:29:52"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc(c.ts), c.expected) << c.ts;
}

// The exact value of the calendar formula, reduced to 64 bits as the wrapping steps
// must give it, for years where the era still fits.
Timestamp wide_civil_to_epoch(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  __extension__ using Wide = __int128;  // exact arithmetic; both compilers we use have it
  __extension__ using UnsignedWide = unsigned __int128;
  const Wide y = month < 3 ? Wide{year} - 1 : Wide{year};
  const Wide era = (y >= 0 ? y : y - 399) / 400;
  const Wide yoe = y - era * 400;
  const Wide mp = (month + 9u) % 12u;
  const Wide doy = (153 * mp + 2) / 5 + day - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const Wide seconds = (era * 146'097 + doe - 719'468) * 86'400;
  return static_cast<Timestamp>(static_cast<std::uint64_t>(static_cast<UnsignedWide>(seconds)));
}

TEST(CivilToEpoch, HugeYearsWrapInsteadOfOverflowing) {
  // Under the undefined-behaviour sanitizer these are the cases that would trap.
  const std::int64_t years[] = {kMax,
                                kMax - 1,
                                kMin,
                                kMin + 1,
                                kMin + 398,
                                kMax / 400,
                                kMin / 400,
                                std::int64_t{1} << 62,
                                -(std::int64_t{1} << 62),
                                292'277'026'596,
                                -292'277'022'657};
  for (const std::int64_t year : years) {
    for (const std::uint32_t month : {0u, 1u, 2u, 3u, 12u, 4'294'967'295u}) {
      const Timestamp ts = civil_to_epoch(year, month, 4'294'967'295u, 4'294'967'295u,
                                          4'294'967'295u, 4'294'967'295u);
      static_cast<void>(ts);
      if (year > kMin + 400 && year < kMax) {
        EXPECT_EQ(civil_to_epoch(year, month, 1, 0, 0, 0), wide_civil_to_epoch(year, month, 1))
            << year << " month " << month;
      }
    }
  }
  for (const std::int64_t days : {kMax, kMin, kMax - 719'468, kMin + 146'096}) {
    static_cast<void>(civil_from_days(days));  // only has to be defined
  }
}

TEST(CurrentYear, IsTheYearOfTheSystemClock) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t year = current_year();
  // A year boundary may pass between the two reads.
  const std::int64_t expected = epoch_to_civil(now).year;
  EXPECT_TRUE(year == expected || year == expected + 1) << year;
  EXPECT_GE(year, 2024);
}

}  // namespace
}  // namespace quorvel
