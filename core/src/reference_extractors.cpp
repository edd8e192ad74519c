// The timestamp patterns as RE2 expressions, each compiled once per process: the
// definition the hand-written extractors in timestamp_extractors.cpp must agree with.
#include "quorvel/core/detail/reference_extractors.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "quorvel/core/civil_time.hpp"
#include "quorvel/core/log_format.hpp"

namespace quorvel::detail {
namespace {

constexpr int kMaxGroups = 10;  // the whole match and up to nine groups

// Bytes, not UTF-8: log lines are arbitrary bytes. The patterns are fixed texts, so a
// compile error cannot happen and needs no log.
RE2::Options byte_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// Function-local statics: compiled by the first caller, the others wait for it.
const RE2& iso_pattern() {
  static const RE2 re(
      R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:[.,]\d+)?(?:Z|([+-])(\d{2}):?(\d{2}))?)",
      byte_options());
  return re;
}

const RE2& access_log_pattern() {
  static const RE2 re(
      R"(\[(\d{2})/([A-Z][a-z]{2})/(\d{4}):(\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})\])",
      byte_options());
  return re;
}

const RE2& syslog_pattern() {
  static const RE2 re(R"(^([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}))", byte_options());
  return re;
}

struct Groups {
  re2::StringPiece g[kMaxGroups];
};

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
  std::int64_t value = 0;
  const char* end = group.data() + group.size();
  auto [ptr, ec] = std::from_chars(group.data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

std::uint32_t small_field(re2::StringPiece group) {
  return static_cast<std::uint32_t>(field(group));
}

}  // namespace

std::optional<Timestamp> reference_iso_timestamp(Bytes text) {
  const std::optional<Groups> m = search(iso_pattern(), text);
  if (!m) return std::nullopt;
  Timestamp ts = civil_to_epoch(field(m->g[1]), small_field(m->g[2]), small_field(m->g[3]),
                                small_field(m->g[4]), small_field(m->g[5]), small_field(m->g[6]));
  if (m->g[7].data() != nullptr) {
    const Timestamp offset = field(m->g[8]) * 3'600 + field(m->g[9]) * 60;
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
  return m->g[7][0] == '-' ? ts + offset : ts - offset;
}

std::optional<Timestamp> reference_syslog_timestamp(Bytes line) {
  const std::optional<Groups> m = search(syslog_pattern(), line);
  if (!m) return std::nullopt;
  const std::optional<std::uint32_t> month = month_number(Bytes(m->g[1].data(), m->g[1].size()));
  if (!month) return std::nullopt;
  return civil_to_epoch(current_year(), *month, small_field(m->g[2]), small_field(m->g[3]),
                        small_field(m->g[4]), small_field(m->g[5]));
}

}  // namespace quorvel::detail
