// Reading the From/To texts of a time range into UTC bounds. The calendar arithmetic is
// civil_to_epoch in civil_time.cpp; how the bounds select lines is the view's business.
#include "quorvel/core/time/range_bounds.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvel/core/time/civil_time.hpp"

namespace quorvel {
namespace {

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII. The texts come
// from JSON strings, so they are well-formed UTF-8 and matching encoded forms at either
// end finds exactly the white space characters there.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000 to U+200A, the typographic spaces
    "\xE2\x80\xA8",  // U+2028 line separator
    "\xE2\x80\xA9",  // U+2029 paragraph separator
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');  // U+0020 and U+0009 to U+000D
}

// Byte length of the white space character that `text` starts with, 0 if none.
std::size_t leading_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (const std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Byte length of the white space character that `text` ends with, 0 if none.
std::size_t trailing_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (const std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) noexcept {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// An optional '+' and one or more ASCII digits whose value fits `Int`; none otherwise.
// The first-byte check keeps from_chars from taking a '-' for a signed type.
template <typename Int>
std::optional<Int> parse_number(std::string_view piece) noexcept {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
  Int value{};
  const char* const end = piece.data() + piece.size();
  const auto [stop, error] = std::from_chars(piece.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// Cuts `text` at every `separator` into `pieces`; the count of pieces, or N + 1 when
// there are more than N.
template <std::size_t N>
std::size_t split(std::string_view text, char separator,
                  std::array<std::string_view, N>& pieces) noexcept {
  std::size_t count = 0;
  while (true) {
    if (count == N) return N + 1;
    const std::size_t cut = text.find(separator);
    pieces[count++] = text.substr(0, cut);
    if (cut == std::string_view::npos) return count;
    text.remove_prefix(cut + 1);
  }
}

// A field read like a month or a day, accepted only within [low, high].
std::optional<std::uint32_t> parse_field(std::string_view piece, std::uint32_t low,
                                         std::uint32_t high) noexcept {
  const std::optional<std::uint32_t> value = parse_number<std::uint32_t>(piece);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

}  // namespace

// Any year that fits 64 bits is accepted. Beyond about 292 billion years the count of
// seconds no longer fits either; civil_to_epoch then wraps modulo 2^64 rather than
// overflowing, so such a bound is some well-defined but meaningless time.
std::optional<Timestamp> parse_bound(std::string_view text) {
  text = trim(text);
  while (text.ends_with('Z')) text.remove_suffix(1);
  text = trim(text);

  std::string_view date = text;
  std::optional<std::string_view> time;
  if (const std::size_t cut = text.find_first_of("T "); cut != std::string_view::npos) {
    date = text.substr(0, cut);
    time = trim(text.substr(cut + 1));
  }

  std::array<std::string_view, 3> date_pieces;
  if (split(date, '-', date_pieces) != 3) return std::nullopt;
  const std::optional<std::int64_t> year = parse_number<std::int64_t>(date_pieces[0]);
  const std::optional<std::uint32_t> month = parse_field(date_pieces[1], 1, 12);
  const std::optional<std::uint32_t> day = parse_field(date_pieces[2], 1, 31);
  if (!year || !month || !day) return std::nullopt;

  std::uint32_t hour = 0, minute = 0, second = 0;
  if (time) {
    std::array<std::string_view, 3> time_pieces;
    const std::size_t count = split(*time, ':', time_pieces);
    if (count != 2 && count != 3) return std::nullopt;
    const std::optional<std::uint32_t> h = parse_field(time_pieces[0], 0, 23);
    const std::optional<std::uint32_t> m = parse_field(time_pieces[1], 0, 59);
    // 60 is let through for a leap second; the arithmetic carries it into the next minute.
    const std::optional<std::uint32_t> s =
        count == 3 ? parse_field(time_pieces[2], 0, 60) : std::optional<std::uint32_t>(0);
    if (!h || !m || !s) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
  }
  return civil_to_epoch(*year, *month, *day, hour, minute, second);
}

std::string bound_error(std::string_view label) {
  std::string message(label);
  message += " must be YYYY-MM-DD[ HH:MM[:SS]]";
  return message;
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

}  // namespace quorvel
