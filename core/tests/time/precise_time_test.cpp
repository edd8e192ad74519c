// Times to the nanosecond (precise_time.hpp): a table of real-looking lines of each format and
// layout that writes a fraction, with the fraction read and the seconds exactly line_time's.
#include "quorvel/core/time/precise_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/time_reader.hpp"

namespace quorvel {
namespace {

// This is the year context for every reader below. The cases expect lines that write no year, or
// only two digits, such as the klog, logcat and mysql ones, to land in 2024 with it.
constexpr YearContext kJune2024{2024, 6};
// Every case writes this same second in some form, such as 12:00:00 at +02:00 or the epoch count
// 1704448800: 2024-01-01 is 1704067200, plus four days and ten hours.
const Timestamp kAt = civil_to_epoch(2024, 1, 5, 10, 0, 0);  // the cases' second, UTC

// A reader fixed to a single layout, with the shared year context.
TimeReader layout(TimeLayout chosen) {
  return TimeReader(chosen, kJune2024);
}

TEST(PreciseTime, ReadsTheFractionEachLineWrites) {
  struct Case {
    TimeReader reader;
    std::string line;
    std::optional<PreciseTime> expected;
  };
  using F = LogFormat;
  using L = TimeLayout;
  // The syslog reader gets the same year context plus syslog_file_year, so its year-less lines are
  // expected at kAt in 2024.
  TimeReader syslog(F::Syslog);
  syslog.year = kJune2024;
  syslog.syslog_file_year = true;
  // Fraction digits are scaled to nanoseconds, so .123 is 123,000,000 and ,5 is 500,000,000.
  // Digits past the ninth are dropped, and a point with no digit gives 0. A JSON millisecond count
  // such as 1704448800123 splits into kAt and 123,000,000.
  const std::vector<Case> cases = {
      {F::Iso8601, "2024-01-05T10:00:00Z svc start", PreciseTime{kAt, 0}},
      {F::Iso8601, "2024-01-05T10:00:00.123Z svc", PreciseTime{kAt, 123'000'000}},
      {F::Iso8601, "2024-01-05 10:00:00,5 INFO log4j", PreciseTime{kAt, 500'000'000}},
      {F::Iso8601, "2024-01-05T10:00:00.123456789123Z ns", PreciseTime{kAt, 123'456'789}},
      {F::Iso8601, "2024-01-05T12:00:00.000250+02:00 zone", PreciseTime{kAt, 250'000}},
      {F::Iso8601, "2024-01-05T10:00:00. no digit", PreciseTime{kAt, 0}},
      {F::Iso8601, "no time here", std::nullopt},
      {F::AccessLog, "1.2.3.4 - - [05/Jan/2024:10:00:00 +0000] \"GET /\" 200", PreciseTime{kAt, 0}},
      {syslog, "Jan  5 10:00:00.250 host app[1]: x", PreciseTime{kAt, 250'000'000}},
      {syslog, "Jan  5 10:00:00 host app[1]: x", PreciseTime{kAt, 0}},
      {F::JsonLines, R"({"ts":1704448800.25,"msg":"x"})", PreciseTime{kAt, 250'000'000}},
      {F::JsonLines, R"({"ts":1704448800123})", PreciseTime{kAt, 123'000'000}},
      {F::JsonLines, R"({"ts":1704448800})", PreciseTime{kAt, 0}},
      {F::JsonLines, R"({"time":"2024-01-05T10:00:00.000001Z"})", PreciseTime{kAt, 1'000}},
      {layout(L::ApacheError), "[Fri Jan 05 10:00:00.123456 2024] [core:error] AH00124",
       PreciseTime{kAt, 123'456'000}},
      {layout(L::Tomcat), "05-Jan-2024 10:00:00.123 INFO [main] start",
       PreciseTime{kAt, 123'000'000}},
      {layout(L::CompactMillis), "20240105-10:00:00:606|Step|1|x", PreciseTime{kAt, 606'000'000}},
      {layout(L::DashedDotted), "- 1 2024.01.05 R02 2024-01-05-10.00.00.675872 R02 RAS",
       PreciseTime{kAt, 675'872'000}},
      {layout(L::SlashDate), "2024/01/05 10:00:00.000123 main.go:12: x", PreciseTime{kAt, 123'000}},
      {layout(L::Log4jShortYear), "24/01/05 10:00:00,042 INFO x", PreciseTime{kAt, 42'000'000}},
      {layout(L::Mysql), "240105 10:00:00 [Note] ready", PreciseTime{kAt, 0}},
      {layout(L::Klog), "I0105 10:00:00.123456    1234 main.go:42] x",
       PreciseTime{kAt, 123'456'000}},
      {layout(L::Logcat), "01-05 10:00:00.811  1702  2395 D Wm: x", PreciseTime{kAt, 811'000'000}},
      {layout(L::MonthDay), "[01.05 10:00:00] chrome.exe - open", PreciseTime{kAt, 0}},
      {layout(L::SyslogFileYear), "Jan  5 10:00:00.5 host x", PreciseTime{kAt, 500'000'000}},
      {layout(L::DottedDate), "2024.01.05 10:00:00.75 R02 RAS", PreciseTime{kAt, 750'000'000}},
      {layout(L::EpochField), "134681 node-1 1704448800.5 1 state", PreciseTime{kAt, 500'000'000}},
      {layout(L::EpochField), "1704448800123 node-1 state", PreciseTime{kAt, 123'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto precise = line_precise_time(c.reader, c.line);
    EXPECT_EQ(precise, c.expected);
    // Checking seconds_of against line_time ties the precise reader to the second-level one, so
    // both must agree on every row, including the one with no time.
    EXPECT_EQ(seconds_of(precise), line_time(c.reader, c.line));
  }
}

TEST(PreciseTime, EveryLayoutsExampleKeepsItsSeconds) {
  for (const LayoutInfo& info : time_layouts()) {
    // Each registered layout's own example must parse, keep the second that layout_timestamp
    // gives, and hold a fraction below one full second.
    const auto precise = layout_precise_timestamp(info.layout, kJune2024, info.example);
    // ASSERT_TRUE ends the test before the dereferences below when an example does not parse.
    ASSERT_TRUE(precise) << info.name;
    EXPECT_EQ(precise->seconds, layout_timestamp(info.layout, kJune2024, info.example));
    EXPECT_LT(precise->nanos, kNanosPerSecond);
  }
}

// A merged log's reader tries the detected formats, then the layouts its files were read
// with; a reader of layouts alone reads times and is labelled by the first of them.
TEST(PreciseTime, FurtherLayoutsReadWhatTheFormatsDoNot) {
  TimeReader merged(LogFormat::Unknown);
  EXPECT_FALSE(merged.reads_times());
  merged.year = kJune2024;
  // also and also_layouts are bit sets indexed by enum value. Here they add ISO-8601 and the
  // logcat layout to a reader whose own format reads nothing.
  merged.also = 1u << static_cast<unsigned>(LogFormat::Iso8601);
  merged.also_layouts = 1u << static_cast<unsigned>(TimeLayout::Logcat);
  EXPECT_TRUE(merged.reads_times());
  EXPECT_EQ(line_precise_time(merged, "01-05 10:00:00.811  1702  2395 D Wm: x"),
            (PreciseTime{kAt, 811'000'000}));
  EXPECT_EQ(line_precise_time(merged, "2024-01-05T10:00:00.5Z x"), (PreciseTime{kAt, 500'000'000}));
  // The month-day layout is in neither set, so its line is not read.
  EXPECT_EQ(line_precise_time(merged, "[01.05 10:00:00] not read"), std::nullopt);
  // Clearing the formats leaves the logcat layout alone, so the label must be that layout's.
  merged.also = 0;
  EXPECT_EQ(reader_label(merged), layout_info(TimeLayout::Logcat).label);
}

}  // namespace
}  // namespace quorvel
