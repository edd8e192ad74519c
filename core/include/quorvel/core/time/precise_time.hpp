// A line's time to the nanosecond: the whole seconds every reader of times uses, and the
// fraction of a second the line writes after them. The extractors (log_format.hpp,
// time_layouts.hpp) give both; time_reader.hpp reads a file's lines with them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

struct PreciseTime {
  Timestamp seconds = 0;    // exactly what line_time reads for the line
  std::uint32_t nanos = 0;  // 0 to 999,999,999; 0 when the line writes no fraction
  friend auto operator<=>(const PreciseTime&, const PreciseTime&) = default;
};

inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// The fraction written as the decimal digits [begin, end) after a second's point, in
// nanoseconds: digits past the ninth are dropped, never rounded.
constexpr std::uint32_t fraction_nanos(const char* begin, const char* end) noexcept {
  std::uint32_t nanos = 0;
  std::uint32_t scale = kNanosPerSecond;
  for (const char* p = begin; p < end && scale > 1; ++p) {
    scale /= 10;
    nanos += static_cast<std::uint32_t>(*p - '0') * scale;
  }
  return nanos;
}

// The fraction written at `p`, a point or a comma and then digits, in nanoseconds; 0 when
// no fraction begins there. Reads nothing at or past `end`.
constexpr std::uint32_t fraction_at(const char* p, const char* end) noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (end - p < 2 || (*p != '.' && *p != ',') || !is_digit(p[1])) return 0;
  const char* digits = p + 1;
  const char* after = digits;
  while (after < end && is_digit(*after)) ++after;
  return fraction_nanos(digits, after);
}

// The whole seconds of a precise time, for the readers that need no more.
constexpr std::optional<Timestamp> seconds_of(const std::optional<PreciseTime>& time) noexcept {
  if (!time) return std::nullopt;
  return time->seconds;
}

}  // namespace quorvel
