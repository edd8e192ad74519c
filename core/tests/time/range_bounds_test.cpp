// Reading From/To texts into bounds (range_bounds.hpp): the accepted forms and their
// times, the refused forms, Unicode white space, and numbers at the edges of their types.
#include "quorvel/core/time/range_bounds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "quorvel/core/time/civil_time.hpp"

namespace quorvel {
namespace {

constexpr Timestamp k20240105 = 1'704'412'800;  // 2024-01-05 00:00:00 UTC
constexpr std::int64_t kMaxYear = std::numeric_limits<std::int64_t>::max();

TEST(ParseBound, AcceptedTexts) {
  struct Case {
    std::string_view text;
    Timestamp expected;
  };
  const Case cases[] = {
      {"2024-01-05", k20240105},
      {"2024-1-5 7:08", k20240105 + 7 * 3'600 + 8 * 60},
      {"2024-01-05T10:00:00Z", k20240105 + 36'000},
      {"+2024-01-05", k20240105},
      {"+2024-+01-+05 +10:+00:+30", k20240105 + 36'030},
      {"0002024-001-005 010:000:000", k20240105 + 36'000},
      {"00000000000000000000000002024-01-05", k20240105},  // leading zeros past 19 digits
      {"2024-02-30 10:00", 1'709'287'200},                 // 2024-03-01 10:00:00
      {"2024-02-31", 1'709'337'600},                       // 2024-03-02
      {"2024-01-05 10:00:60", k20240105 + 36'060},         // a leap second is 10:01:00
      {"2024-12-31 23:59:59", 1'735'689'599},
      {"0-01-01", -62'167'219'200},
      // White space of every kind around the text and around the time part.
      {" \t\r\n\v\f2024-01-05 \t\r\n\v\f", k20240105},
      {"\u00A0\u3000\u20282024-01-05\u2029\u202F\u0085", k20240105},
      {"\u16802024-01-05\u2000\u200A\u205F", k20240105},
      {"2024-01-05   10:00", k20240105 + 36'000},
      {"2024-01-05T\u00A010:00\u3000", k20240105 + 36'000},
      // Every trailing Z goes, then the white space it was hiding.
      {"2024-01-05ZZZ", k20240105},
      {"2024-01-05 10:00 Z", k20240105 + 36'000},
      {"2024-01-05T10:00Z \u00A0", k20240105 + 36'000},
      // The largest year is read whole; its seconds wrap (checked under UBSan).
      {"9223372036854775807-01-01", civil_to_epoch(kMaxYear, 1, 1, 0, 0, 0)},
      {"9223372036854775807-12-31 23:59:60", civil_to_epoch(kMaxYear, 12, 31, 23, 59, 60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_bound(c.text), c.expected) << c.text;
  }
}

TEST(ParseBound, RefusedTexts) {
  const std::string_view cases[] = {
      "",
      " \u00A0 ",
      "Z",
      "2024-13-01",
      "2024-00-01",
      "2024-01-00",
      "2024-01-32",
      "2024-01-05 24:00",
      "2024-01-05 10:60",
      "2024-01-05 10:00:61",
      "2024-01-05 10",  // no minute
      "2024-01-05T",    // empty time
      "2024-01-05 Z Z",
      "2024-01-05 10:",
      "2024-01-05 :00",
      "2024-01-05 10:00:",
      "2024-01-05 10:00:00:00",
      "2024-01-05 10:00:00.5",
      "2024-01-05 10:00:00+01:00",
      "2024-01-05 10:00:00 UTC",
      "2024-01-05 T10:00",  // the space is the cut, so the hour is "T10"
      "2024-01-05-x",
      "2024-01-05-",
      "2024-01",
      "20240105",
      "-2024-01-05",  // a minus sign only cuts
      "2024--01-05",
      "2024-01-05t10:00",
      "2024-01-05z",
      "2024-01-05Z10:00",
      "2024 -01-05",
      "2024-01-05\u00A0T10:00",  // pieces of the date are not trimmed
      "2024-01-05 10 : 00",      // nor those of the time
      "2024-01-05\u200B",        // zero width space is not white space
      "++2024-01-05",
      "2024-+-05",
      "+-01-05",
      "0x7E8-01-05",
      "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-05",  // fullwidth digits
      "2024-01-05\xC2",                                          // a cut UTF-8 sequence
      // Numbers past their types are refused, not wrapped into range.
      "9223372036854775808-01-01",
      "99999999999999999999-01-01",
      "2024-4294967296-01",
      "2024-4294967297-01",
      "2024-18446744073709551617-01",
      "2024-01-4294967297",
      "2024-01-05 4294967296:00",
      "2024-01-05 10:4294967296",
      "2024-01-05 10:00:4294967296",
  };
  for (const std::string_view text : cases) {
    EXPECT_EQ(parse_bound(text), std::nullopt) << text;
  }
}

TEST(ParseBound, DateAloneIsTheFirstSecondOfTheDay) {
  // A To of a bare date ends the range at midnight, not at the end of that day.
  EXPECT_EQ(parse_bound("2024-01-05"), parse_bound("2024-01-05 00:00:00"));
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"\t\n\v\f\r", true},
      {"\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000", true},
      {" x ", false},
      {"\u200B", false},  // zero width space
      {"\u180E", false},  // Mongolian vowel separator, no longer white space
      {"\xC2", false},    // the first byte of U+0085 alone
      {"\x80\x85", false},
      {"Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
  }
}

TEST(BoundError, NamesTheBound) {
  EXPECT_EQ(bound_error("From"), "From must be YYYY-MM-DD[ HH:MM[:SS]]");
  EXPECT_EQ(bound_error("To"), "To must be YYYY-MM-DD[ HH:MM[:SS]]");
}

}  // namespace
}  // namespace quorvel
