// Checks the generator against the engine that will read its files: each style must be
// detected as its format, and its timestamps must ascend from the chosen start. The
// generator is in generator.hpp; detection and extraction are in core's log_format.hpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "generator.hpp"
#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/time/time_reader.hpp"

namespace quorvel::loggen {
namespace {

constexpr std::uint64_t kSampleLines = 5000;  // enough for a few dozen stack traces

std::string generate(const Settings& settings, std::uint64_t lines) {
  std::string out(lines * 2048 + kMaxLineBytes, '\0');  // generous per-line room
  Generator gen(settings);
  char* p = out.data();
  while (gen.lines() < lines) p = gen.next_line(p);
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

struct Case {
  const char* name;
  Settings settings;
  LogFormat expected;
};

Settings with(Style style, JsonTime json_time, bool crlf, bool short_lines) {
  Settings s;
  s.style = style;
  s.json_time = json_time;
  s.crlf = crlf;
  s.short_lines = short_lines;
  s.seed = 7;
  return s;
}

const Case kCases[] = {
    {"json iso", with(Style::Json, JsonTime::IsoString, false, false), LogFormat::JsonLines},
    {"json epoch crlf", with(Style::Json, JsonTime::EpochSeconds, true, false),
     LogFormat::JsonLines},
    {"json millis short", with(Style::Json, JsonTime::EpochMillis, false, true),
     LogFormat::JsonLines},
    {"access", with(Style::Access, JsonTime::IsoString, false, false), LogFormat::AccessLog},
    {"access short crlf", with(Style::Access, JsonTime::IsoString, true, true),
     LogFormat::AccessLog},
    {"syslog", with(Style::Syslog, JsonTime::IsoString, false, false), LogFormat::Syslog},
    {"syslog crlf", with(Style::Syslog, JsonTime::IsoString, true, false), LogFormat::Syslog},
    {"iso", with(Style::Iso, JsonTime::IsoString, false, false), LogFormat::Iso8601},
    {"iso short crlf", with(Style::Iso, JsonTime::IsoString, true, true), LogFormat::Iso8601},
};

// The time the engine should read from the first line: syslog lines carry no year and
// are read in the current one.
Timestamp expected_first(const Settings& s) {
  if (s.style != Style::Syslog) return s.start;
  CivilTime c = epoch_to_civil(s.start);
  return civil_to_epoch(current_year(), c.month, c.day, c.hour, c.minute, c.second);
}

TEST(Loggen, EachStyleIsReadAsItsFormatWithAscendingTimes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = generate(c.settings, kSampleLines);

    ASSERT_EQ(detect_format(file), c.expected);
    EXPECT_EQ(first_timestamp(file, c.expected),
              std::optional<Timestamp>(expected_first(c.settings)));

    std::optional<Timestamp> previous;
    std::uint64_t line = 0;
    bool ok = true;
    walk_lines(file, 0, file.size(), [&](ByteOffset, Bytes text) {
      // A CR left after the engine removed one means the terminator was written twice.
      if (text.find('\r') != Bytes::npos) {
        ADD_FAILURE() << "stray CR on line " << line;
        return ok = false;
      }
      std::optional<Timestamp> ts = line_timestamp(c.expected, text);
      if (!ts) {
        // Only stack-trace lines go without a time, and never in the detection sample.
        if (line < kPlainHead || text.empty()) {
          ADD_FAILURE() << "line " << line << " has no timestamp: " << text;
          return ok = false;
        }
      } else {
        if (previous && *ts < *previous) {
          ADD_FAILURE() << "time goes back on line " << line << ": " << text;
          return ok = false;
        }
        previous = ts;
      }
      ++line;
      return true;
    });
    if (ok) {
      EXPECT_EQ(line, kSampleLines) << "lines as the engine counts them";
    }
  }
}

TEST(Loggen, SameSeedSameBytesOtherSeedOtherBytes) {
  Settings s = with(Style::Iso, JsonTime::IsoString, false, false);
  const std::string a = generate(s, 5000);
  EXPECT_EQ(a, generate(s, 5000));
  s.seed = 8;
  EXPECT_NE(a, generate(s, 5000));
}

}  // namespace
}  // namespace quorvel::loggen
