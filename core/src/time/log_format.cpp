// Format labels, month names and format detection. The per-line extractors are in
// timestamp_extractors.cpp and json_timestamp.cpp.
#include "quorvel/core/time/log_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/core/read/line_index.hpp"

namespace quorvel {

// Every value, including Unknown and any value outside the listed cases, gets a label, because the
// switch falls through to the final text.
std::string_view format_label(LogFormat format) noexcept {
  switch (format) {
    case LogFormat::JsonLines:
      return "JSON lines";
    case LogFormat::AccessLog:
      return "Apache/nginx access log";
    case LogFormat::Syslog:
      return "syslog (RFC3164)";
    case LogFormat::Iso8601:
      return "ISO-8601 timestamps (IIS / RFC5424 / general)";
    case LogFormat::Unknown:
      break;
  }
  return "unknown (no timestamps detected)";
}

// The match is exact and case-sensitive against the three-letter English abbreviations, so "Sep"
// gives 9 while "sep", "SEP" or "Sept" give none; any length other than 3 is rejected before any
// comparison.
std::optional<std::uint32_t> month_number(Bytes name) noexcept {
  static constexpr std::array<std::string_view, 12> kNames = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (name.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<std::uint32_t>(i + 1);
  }
  return std::nullopt;
}

// Unknown never yields a time, so a caller needs a detected format before lines can be read this
// way.
std::optional<Timestamp> line_timestamp(LogFormat format, Bytes line) {
  switch (format) {
    case LogFormat::JsonLines:
      return json_line_timestamp(line);
    case LogFormat::AccessLog:
      return access_log_timestamp(line);
    case LogFormat::Syslog:
      return syslog_timestamp(line);
    case LogFormat::Iso8601:
      return iso_timestamp(line);
    case LogFormat::Unknown:
      break;
  }
  return std::nullopt;
}

// The access-log pattern writes whole seconds only, so its result always carries 0 nanoseconds;
// every other format keeps whatever fraction its extractor finds.
std::optional<PreciseTime> line_precise_timestamp(LogFormat format, Bytes line) {
  switch (format) {
    case LogFormat::JsonLines:
      return json_line_precise_timestamp(line);
    case LogFormat::AccessLog:
      if (auto seconds = access_log_timestamp(line)) return PreciseTime{*seconds, 0};
      return std::nullopt;
    case LogFormat::Syslog:
      return syslog_precise_timestamp(line);
    case LogFormat::Iso8601:
      return iso_precise_timestamp(line);
    case LogFormat::Unknown:
      break;
  }
  return std::nullopt;
}

// Each non-empty line in the sampling window is tried against every candidate, and the first
// candidate in array order whose hit count reaches the threshold wins. A line that fits several
// formats raises several counters, so the hits need not add up to the number of lines sampled.
LogFormat detect_format(Bytes file) {
  // Candidates in order of preference: a JSON log whose values are ISO strings also
  // fills the ISO counter, and must still come out as JSON.
  struct Candidate {
    LogFormat format;
    // Returns the line's time in seconds, or none when the pattern is absent; only presence counts
    // here, and the value is discarded.
    std::optional<Timestamp> (*extract)(Bytes);
    std::size_t hits = 0;
  };
  std::array<Candidate, 4> candidates = {{{LogFormat::JsonLines, &json_line_timestamp},
                                          {LogFormat::AccessLog, &access_log_timestamp},
                                          {LogFormat::Syslog, &syslog_timestamp},
                                          {LogFormat::Iso8601, &iso_timestamp}}};
  std::size_t walked = 0;
  std::size_t sampled = 0;  // non-empty lines among those walked
  // Returning false stops the walk. Because walked counts every line, blank ones included, the
  // window is the first kDetectionSampleLines lines of the file, not that many non-empty ones.
  walk_lines(file, 0, file.size(), [&](ByteOffset, Bytes text) {
    if (!text.empty()) {
      ++sampled;
      for (Candidate& c : candidates) {
        if (c.extract(text)) ++c.hits;
      }
    }
    return ++walked < kDetectionSampleLines;
  });
  // With nothing sampled, an empty file or one with only blank lines is judged Unknown without
  // ever consulting lines_needed.
  if (sampled == 0) return LogFormat::Unknown;
  const std::size_t need = lines_needed(sampled);
  for (const Candidate& c : candidates) {
    if (c.hits >= need) return c.format;
  }
  return LogFormat::Unknown;
}

}  // namespace quorvel
