// The synthetic log generator behind quorvel-loggen: one physical line at a time, in one
// of the four timestamp conventions, ascending in time and the same for the same seed.
// Command-line options and output buffering are in loggen.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel::loggen {

enum class Style : std::uint8_t {
  Json,    // one JSON object per line, time under "@timestamp" or "ts"
  Access,  // web-server access log, "[05/Jan/2024:10:00:00 +0000]"
  Syslog,  // "Jan  5 10:00:00 host prog[pid]: ...", no year
  Iso,     // "2024-01-05T10:00:00.123Z LEVEL ..."
};

enum class JsonTime : std::uint8_t {
  IsoString,     // "@timestamp":"2024-01-05T10:00:00.123Z"
  EpochSeconds,  // "ts":1704448800.123
  EpochMillis,   // "ts":1704448800123
};

struct Settings {
  Style style = Style::Iso;
  JsonTime json_time = JsonTime::IsoString;
  bool crlf = false;         // end lines with CR LF instead of LF
  bool short_lines = false;  // compact lines (about 50 bytes), no stack traces
  std::uint64_t seed = 1;
  std::int64_t start = 1704448800;     // first line's time, seconds since the epoch (UTC)
  std::uint32_t lines_per_second = 4;  // average rate of timestamped lines, at least 1
};

inline constexpr std::int64_t kLatestStart = 221845391999;  // 8999-12-31 23:59:59: a millennium of
                                                            // room before years need five digits
inline constexpr std::size_t kMaxLineBytes = 8192;  // room next_line may use, terminator included
inline constexpr std::uint64_t kPlainHead = 64;  // leading lines that are never stack-trace lines,
                                                 // so the viewer's format sample sees timestamps

// A run of numbers that is the same on every platform for the same seed (std's
// distributions are not), so a seed names one file.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next();
  // Uniform in [0, n); n > 0.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }
  // True with probability per_mille / 1000.
  bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }

 private:
  std::array<std::uint64_t, 4> s_{};
};

class Generator {
 public:
  explicit Generator(const Settings& settings);

  // Writes the next line and its terminator at `out`, which must have kMaxLineBytes of
  // room, and returns the end of what it wrote.
  char* next_line(char* out);

  // Number of lines written so far.
  std::uint64_t lines() const { return line_no_; }

 private:
  enum class Level : std::uint8_t { Debug, Info, Warn, Error };
  struct Trace {                 // a stack trace being written one line per call
    std::uint32_t total = 0;     // its lines, 0 when none is pending
    std::uint32_t next = 0;      // index of the next line to write
    std::uint32_t cause_at = 0;  // index of the "Caused by" line, 0 for none
    bool python = false;
    std::uint32_t exc = 0;      // exception kind
    std::uint32_t service = 0;  // the service whose files a Python trace names
  };

  void advance_clock();
  void refresh_second();
  Level pick_level();
  char* record(char* out);
  char* trace_line(char* out, std::uint32_t index);
  char* json_record(char* out, Level level);
  char* access_record(char* out, Level level);
  char* syslog_record(char* out, Level level);
  char* iso_record(char* out, Level level);
  char* message(char* out, Level level);
  char* end_line(char* out) const;

  Settings settings_;
  Rng rng_;
  std::uint64_t line_no_ = 0;
  std::int64_t now_ms_ = 0;      // time of the current record
  std::int64_t shown_sec_ = -1;  // second the cached texts below are for
  std::uint32_t step_span_ = 0;  // clock steps are uniform in [0, step_span_) ms
  Trace trace_;
  std::array<std::uint32_t, 16> pids_{};  // one per syslog program, fixed for the file
  std::array<char, 19> iso_{};            // 2024-01-05T10:00:00
  std::array<char, 15> syslog_{};         // Jan  5 10:00:00
  std::array<char, 26> access_{};         // 05/Jan/2024:10:00:00 +0000
};

}  // namespace quorvel::loggen
