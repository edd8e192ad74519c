// Timestamp extraction per format, the JSON-lines reader's rules, format detection and
// the bounded first/last timestamp scans (log_format.hpp), on small in-memory files.
#include "quorvel/core/time/log_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "reference_extractors.hpp"

namespace quorvel {
namespace {

using std::string_literals::operator""s;

// Typed as the extractors' result, so table rows and EXPECT_EQ compare an optional Timestamp with
// no timestamp on both sides.
constexpr std::optional<Timestamp> kNone = std::nullopt;
// These are the results the JSON reader gives when a number lies beyond what a Timestamp holds, as
// in the 1e300 and plus or minus 18446744073709551616000 rows below. Such numbers are clamped to
// these bounds, not refused.
constexpr Timestamp kMaxTs = std::numeric_limits<Timestamp>::max();
constexpr Timestamp kMinTs = std::numeric_limits<Timestamp>::min();

// Expected values are built from UTC civil fields, with hour, minute and second defaulting to
// zero, so utc(2024, 1, 5, 9) is 09:00:00 on 5 January 2024.
Timestamp utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0,
              std::uint32_t mi = 0, std::uint32_t s = 0) {
  return civil_to_epoch(y, mo, d, h, mi, s);
}

// Shows the bytes of a line in a failure message, control bytes escaped.
std::string printable(Bytes text) {
  std::string out;
  for (const char c : text) {
    // Casting to unsigned char first keeps bytes from 0x80 up positive, so the range test sends
    // them to the escape branch and the shifts stay within kHex's sixteen digits.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      // Each escaped byte becomes two lowercase hex digits, high nibble first: the byte order
      // mark's first byte 0xef gives \xef, since 0xef >> 4 is 14 and 0xef & 15 is 15.
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Every line, the last included, is followed by a line feed, so the file ends in one unless the
// list is empty. An empty string in the list becomes an empty line.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  return file;
}

// Offset of the first byte of line n (n must exist), found the naive way.
ByteOffset line_offset(Bytes file, std::uint64_t n) {
  ByteOffset pos = 0;
  // Each step jumps just past the next line feed, counting lines from zero: for the file a, LF,
  // bc, LF and n = 1, the line feed at offset 1 gives offset 2.
  for (; n > 0; --n) pos = file.find('\n', pos) + 1;
  return pos;
}

ByteOffset last_checkpoint(Bytes file) {
  std::uint64_t lines = 0;
  for (const char c : file) lines += c == '\n' ? 1 : 0;
  if (!file.empty() && file.back() != '\n') ++lines;
  return line_offset(file, (lines - 1) / 1024 * 1024);
}

// Labels are compared as exact text, so any rewording of one fails here.
TEST(FormatLabel, Texts) {
  EXPECT_EQ(format_label(LogFormat::JsonLines), "JSON lines");
  EXPECT_EQ(format_label(LogFormat::AccessLog), "Apache/nginx access log");
  EXPECT_EQ(format_label(LogFormat::Syslog), "syslog (RFC3164)");
  EXPECT_EQ(format_label(LogFormat::Iso8601), "ISO-8601 timestamps (IIS / RFC5424 / general)");
  EXPECT_EQ(format_label(LogFormat::Unknown), "unknown (no timestamps detected)");
}

TEST(MonthNumber, OnlyTheTwelveExactNames) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // names[m - 1] pairs the zero-based array with one-based month numbers, January being 1.
  for (std::uint32_t m = 1; m <= 12; ++m) EXPECT_EQ(month_number(names[m - 1]), m);
  // The rejected spellings cover other letter cases, too few or too many letters, the empty string
  // and words that are no month name. Matching is exact and case-sensitive.
  for (const char* bad : {"jan", "JAN", "Ja", "Janu", "Sept", "", "Foo", "Dez"}) {
    EXPECT_EQ(month_number(bad), std::nullopt) << bad;
  }
}

struct ExtractCase {
  // Held as std::string so lines built with the s suffix keep their embedded NUL bytes; a plain
  // char pointer would end them at the first NUL.
  std::string line;
  std::optional<Timestamp> expected;
};

// Each table is checked against both the fast extractor and the RE2 reference, so the
// reference itself is pinned to the intended results.
void check_table(const std::vector<ExtractCase>& cases, std::optional<Timestamp> (*fast)(Bytes),
                 std::optional<Timestamp> (*reference)(Bytes)) {
  // Failures name which extractor disagreed and show the line with control and non-ASCII bytes
  // escaped.
  for (const ExtractCase& c : cases) {
    EXPECT_EQ(fast(c.line), c.expected) << "fast: " << printable(c.line);
    EXPECT_EQ(reference(c.line), c.expected) << "reference: " << printable(c.line);
  }
}

TEST(IsoTimestamp, Table) {
  // Zone offsets are subtracted to reach UTC, so 10:00 at +01:00 is 09:00 and 10:00 at -0530 is
  // 15:30. Only Z, ±HH:MM and ±HHMM count as zones. A partial zone leaves the time read as UTC,
  // and digits after the zone's minutes are ignored. The search takes the leftmost place where a
  // whole date and time fit, so a later timestamp on the line is never read, and a rejected
  // separator only moves the search on.
  const std::vector<ExtractCase> cases = {
      {"2024-01-05T10:00:00+01:00", utc(2024, 1, 5, 9)},
      {"2024-01-05 10:00:00,123-0530", utc(2024, 1, 5, 15, 30)},
      {"2024-01-05T10:00:00 +01:00", utc(2024, 1, 5, 10)},  // the zone must follow directly
      {"2024-01-05T10:00:00+01", utc(2024, 1, 5, 10)},      // hours alone are not a zone
      {"2024-01-05T10:00:00+01:", utc(2024, 1, 5, 10)},
      {"2024-01-05T10:00:00+01:3x", utc(2024, 1, 5, 10)},
      {"2024-01-05T10:00:00+0130", utc(2024, 1, 5, 8, 30)},
      {"2024-01-05T10:00:00+01:30", utc(2024, 1, 5, 8, 30)},
      {"2024-01-05T10:00:00-00:30", utc(2024, 1, 5, 10, 30)},
      {"2024-01-05T10:00:00+01:300", utc(2024, 1, 5, 8, 30)},
      {"2024-01-05T10:00:00Z", utc(2024, 1, 5, 10)},
      {"2024-01-05T10:00:00.999999Z", utc(2024, 1, 5, 10)},  // fractions are dropped
      {"2024-01-05T10:00:00.+01:00", utc(2024, 1, 5, 10)},   // a point without digits
      {"2024-01-05T10:00:00.5+01:00", utc(2024, 1, 5, 9)},
      {"2024-01-05t10:00:00", kNone},
      {"2024-01-05  10:00:00", kNone},
      {"2024-01-05T10:00:0", kNone},
      {"", kNone},
      {"12024-01-05T10:00:00Z", utc(2024, 1, 5, 10)},  // leftmost place the date fits
      {"2024-2024-01-05T10:00:00Z", utc(2024, 1, 5, 10)},
      {"at 2024-01-05X10:00:00 or 2024-01-06 00:00:01", utc(2024, 1, 6, 0, 0, 1)},
      {"2024-01-05T10:00:00Z then 2025-01-01T00:00:00Z", utc(2024, 1, 5, 10)},
      {"2024-13-45T99:99:99", civil_to_epoch(2024, 13, 45, 99, 99, 99)},  // no range check
      {"0000-01-01 00:00:00", -62'167'219'200},
      {"\xef\xbb\xbf"
       "2024-01-05T10:00:00Z",
       utc(2024, 1, 5, 10)},
      {"2024\xd9\xa1-01-05T10:00:00", kNone},  // only ASCII digits are digits
  };
  check_table(cases, &iso_timestamp, &detail::reference_iso_timestamp);
}

TEST(AccessLogTimestamp, Table) {
  // The offset is subtracted as in ISO, so -0700 turns 10:00 into 17:00 UTC. Only the first
  // bracket that fits the pattern is read, and a bad month name there gives no result. A bracket
  // cut short does not fit, so the search moves on to the next one. The day needs two digits, the
  // zone needs four digits without a colon, and the closing bracket must be present. Day 31 of
  // February 2024 comes out as 2 March, two days past the leap-year 29th.
  const std::vector<ExtractCase> cases = {
      {"[05/Jan/2024:10:00:00 -0700]", utc(2024, 1, 5, 17)},
      {"[05/jan/2024:10:00:00 -0700]", kNone},
      {"127.0.0.1 - - [05/Jan/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200", utc(2024, 1, 5, 10)},
      {"[05/Jan/2024:10:00:00 +0130]", utc(2024, 1, 5, 8, 30)},
      // Only the first match is read, even when its month name is not one.
      {"[05/Foo/2024:10:00:00 +0000] [06/Jan/2024:10:00:00 +0000]", kNone},
      {"[05/Jan/2024:10:00 [06/Jan/2024:10:00:00 +0100]", utc(2024, 1, 6, 9)},
      {"[05/Jan/2024:10:00:00]", kNone},
      {"[05/Jan/2024:10:00:00 +01:00]", kNone},
      {"[5/Jan/2024:10:00:00 +0000]", kNone},
      {"[[05/Jan/2024:10:00:00 +0000]", utc(2024, 1, 5, 10)},
      {"[05/Jan/2024:10:00:00 +0000", kNone},
      {"[31/Feb/2024:10:00:00 +0000]", utc(2024, 3, 2, 10)},
  };
  check_table(cases, &access_log_timestamp, &detail::reference_access_log_timestamp);
}

TEST(SyslogTimestamp, Table) {
  // Syslog lines carry no year, so the expected values use current_year() at run time, the year
  // the extractor is expected to assume.
  const std::int64_t y = current_year();
  // The month must start the line. It is followed by one or two spaces, a one- or two-digit day,
  // and exactly one space after the day. Fractions of a second are dropped, and Feb 30 is accepted
  // without a range check. A byte order mark, a leading space or a three-digit day gives no
  // result.
  const std::vector<ExtractCase> cases = {
      {"Jan  5 10:00:00 host app[1]: started", utc(y, 1, 5, 10)},
      {"Jan 5 10:00:00 host app[1]: started", utc(y, 1, 5, 10)},
      {"Jan 05 10:00:00", utc(y, 1, 5, 10)},
      {"Dec 31 23:59:59.123", utc(y, 12, 31, 23, 59, 59)},
      {"Feb 30 10:00:00", utc(y, 2, 30, 10)},
      {" Jan 5 10:00:00", kNone},  // anchored at the start of the line
      {"\xef\xbb\xbf"
       "Jan 5 10:00:00",
       kNone},
      {"Jan 123 10:00:00", kNone},
      {"Jan 5  10:00:00", kNone},  // exactly one space after the day
      {"Jan5 10:00:00", kNone},
      {"Jan 5 10:00:0", kNone},
      {"Jan 5 10:00", kNone},
      {"jan 5 10:00:00", kNone},
      {"Foo 5 10:00:00", kNone},
      {"JAN 5 10:00:00", kNone},
      {"", kNone},
  };
  check_table(cases, &syslog_timestamp, &detail::reference_syslog_timestamp);
}

TEST(JsonLineTimestamp, Table) {
  // Numbers above 10^12 are read as milliseconds and divided by 1000, while 10^12 itself stays
  // seconds. Fractions are cut toward zero, so -1.5 gives -1, and 18446744073709551615 becomes the
  // double 1.8446744073709552e19, then 18446744073709552 seconds. Keys are tried in a fixed order
  // of names, not as they appear. A value yielding no timestamp, such as null, true, a non-time
  // string or an array, passes the turn to the next key. A syntax error, invalid UTF-8, a NUL
  // byte, a lone surrogate or a number overflowing a double refuses the whole line.
  const std::vector<ExtractCase> cases = {
      {R"({"ts":1700000000})", 1'700'000'000},
      {R"({"ts":1700000000000})", 1'700'000'000},  // above 10^12: milliseconds
      {R"({"ts":1000000000000})", 1'000'000'000'000},
      {R"({"ts":1700000000.9})", 1'700'000'000},
      {R"({"ts":-1.5})", -1},
      {R"({"ts":1700000000123})", 1'700'000'000},
      {R"({"ts":1e-400})", 0},
      {R"({"time":"n/a","ts":5})", 5},  // a string without a timestamp passes the turn
      {R"({"@timestamp":null,"ts":5})", 5},
      {R"({"ts":true,"date":"2024-01-05 10:00:00"})", utc(2024, 1, 5, 10)},
      {R"({"ts":[1],"datetime":{"a":1}})", kNone},
      {R"({"date":"2024-01-05"})", kNone},
      {R"({"ts":"1700000000"})", kNone},  // digits in a string are not a number
      {R"({"@timestamp":"2024-01-05T10:00:00+01:00","ts":5})", utc(2024, 1, 5, 9)},
      {R"({"date":"2024-01-05T00:00:00Z","timestamp":7})", 7},  // key order, not line order
      {R"({"Timestamp":5,"TS":6})", kNone},                     // keys are case-sensitive
      {R"({"ts":1,"ts":2})", 2},  // a repeated key keeps its last value
      {R"({"ts":3,"ts":"x","time":4})", 4},
      {R"({"time":"2024-01-05T10:00:00\u002B01:00"})", utc(2024, 1, 5, 9)},  // escapes resolved
      {R"({"msg":{"ts":5}})", kNone},                                        // only top-level keys
      // Surroundings of the object.
      {"  \t{\"ts\":5}", 5},
      {"\f\r{\"ts\":5}", 5},
      {"{\"ts\":5} \t\r", 5},
      {"{\"ts\":5}\f", kNone},  // form feed is not JSON white space
      {R"({"ts":5} x)", kNone},
      {R"({"ts":5}{"ts":6})", kNone},
      {"\xef\xbb\xbf{\"ts\":5}", kNone},
      {R"(x{"ts":5})", kNone},
      {R"([{"ts":5}])", kNone},
      {"", kNone},
      {"   ", kNone},
      // Documents the reader must refuse as a whole.
      {R"({"ts":5)", kNone},
      {R"({"ts":5,})", kNone},
      {"{\"ts\":5,\"m\":\"\xff\"}", kNone},  // invalid UTF-8 inside a string
      {"{\"ts\":5,\"m\":\"a\0b\"}"s, kNone},
      {"{\"ts\":5}\0"s, kNone},
      {"{\"ts\":5,\0\"a\":1}"s, kNone},
      {R"({"ts":5,"m":"\ud800"})", kNone},  // lone surrogate escape
      {R"({"ts":5,"n":01})", kNone},
      {R"({"ts":NaN})", kNone},
      {R"({"ts":1e400})", kNone},  // overflows a double: not a number the reader accepts
      {"{\"ts\":5,\"m\":\"\xc3\xa9\"}", 5},
      // Integers beyond 64 bits are still numbers, read as the nearest double.
      {R"({"ts":1700000000,"id":18446744073709551616})", 1'700'000'000},
      {R"({"ts":18446744073709551616000})", kMaxTs},
      {R"({"ts":-18446744073709551616000})", kMinTs},
      {R"({"ts":-9223372036854775809})", kMinTs},
      {R"({"ts":18446744073709551615})", 18'446'744'073'709'552},
      {R"({"ts":-9223372036854775808})", kMinTs},
      {R"({"ts":1e300})", kMaxTs},
      {R"({"id":18446744073709551616,"time":"2024-01-05T10:00:00+01:00"})", utc(2024, 1, 5, 9)},
      {R"({"id":18446744073709551616,"time":"\"2024-01-05T10:00:00+01:00"})", utc(2024, 1, 5, 9)},
      {R"({"id":18446744073709551616,"n":01,"ts":5})", kNone},
      {R"({"id":[18446744073709551616,-18446744073709551616e0],"ts":5})", 5},
  };
  // Only json_line_timestamp is checked here; no reference extractor is paired with this table.
  for (const ExtractCase& c : cases) {
    EXPECT_EQ(json_line_timestamp(c.line), c.expected) << printable(c.line);
  }
}

// Builds a line whose depth is exactly levels, alternating arrays and objects below the top
// object. For example, nested_json(4) is {"ts":5,"a":[{"b":{}}]}, four levels counting the
// innermost {}. Values below 2 still give two levels, since the top object and the {} are always
// written.
std::string nested_json(int levels) {
  // The line's own object is the first level.
  std::string text = R"({"ts":5,"a":)";
  // Odd steps open an array and even steps an object keyed b. The closing loop walks the same
  // indices backwards, so each bracket matches its opener.
  for (int i = 1; i < levels - 1; ++i) text += i % 2 ? "[" : R"({"b":)";
  text += "{}";
  for (int i = levels - 2; i >= 1; --i) text += i % 2 ? "]" : "}";
  return text + "}";
}

// The refusal at 129 covers the whole line, even though its top-level ts is well formed.
TEST(JsonLineTimestamp, NestingOf128LevelsIsAcceptedAnd129Refused) {
  EXPECT_EQ(json_line_timestamp(nested_json(2)), 5);
  EXPECT_EQ(json_line_timestamp(nested_json(128)), 5);
  EXPECT_EQ(json_line_timestamp(nested_json(129)), kNone);
  EXPECT_EQ(json_line_timestamp(nested_json(128)), 5);  // the parser is unharmed by a refusal
}

TEST(JsonLineTimestamp, LongLinesAndManyThreads) {
  // A line far larger than the reusable scratch, then a small one on the same thread.
  const std::string big = R"({"pad":")" + std::string(3 << 20, 'x') + R"(","ts":42})";
  EXPECT_EQ(json_line_timestamp(big), 42);
  EXPECT_EQ(json_line_timestamp(R"({"ts":43})"), 43);

  // Each thread has its own parser; a shared one would mix documents.
  std::vector<std::thread> threads;
  // There is one counter per thread, each written only by its own thread and read after every
  // join, so no lock is needed. Comparing the whole vector shows which thread went wrong.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 5'000; ++i) {
        // Values are distinct across threads, t * 100000 + i with i below 5000, and the padding
        // length cycles through 0 to 96 so the lines differ in size.
        const Timestamp ts = t * 100'000 + i;
        const std::string line = R"({"pad":")" +
                                 std::string(static_cast<std::size_t>(i % 97), 'p') + R"(","ts":)" +
                                 std::to_string(ts) + "}";
        if (json_line_timestamp(line) != ts) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(LineTimestamp, UsesTheExtractorOfTheFormat) {
  // One line holds both an ISO and an access-log stamp. The ISO reader takes 10:00Z, and the
  // access-log reader takes the bracket, 10:00 at +0100, which is 09:00 UTC.
  const std::string iso = "2024-01-05T10:00:00Z [05/Jan/2024:10:00:00 +0100]";
  EXPECT_EQ(line_timestamp(LogFormat::Iso8601, iso), utc(2024, 1, 5, 10));
  EXPECT_EQ(line_timestamp(LogFormat::AccessLog, iso), utc(2024, 1, 5, 9));
  EXPECT_EQ(line_timestamp(LogFormat::Syslog, "Jan  5 10:00:00 x"), utc(current_year(), 1, 5, 10));
  EXPECT_EQ(line_timestamp(LogFormat::JsonLines, R"({"ts":5})"), 5);
  // Unknown reads nothing, and the JSON reader refuses a line that is not a JSON object.
  EXPECT_EQ(line_timestamp(LogFormat::Unknown, iso), kNone);
  EXPECT_EQ(line_timestamp(LogFormat::JsonLines, iso), kNone);
}

std::vector<std::string> repeat(const std::string& line, std::size_t n) {
  return std::vector<std::string>(n, line);
}

// Flattens the parts in order, so a case reads top to bottom as the file's lines.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Detection looks at the first 64 lines, empty ones included, and samples only the non-empty ones.
// A format wins when its share of the sample is high enough. The cases pin that share between 38
// of 64, about 0.594, which fails, and 3 of 5, exactly 0.6, which passes. When two formats
// qualify, the earlier one in a fixed order wins: access log before ISO, and JSON lines before
// ISO.
TEST(DetectFormat, Table) {
  const std::string access = "1.2.3.4 - - [05/Jan/2024:10:00:00 +0000] \"GET /\" 200";
  const std::string syslog = "Jan  5 10:00:00 host app: started";
  const std::string iso = "2024-01-05 10:00:00,123 INFO started";
  const std::string json_iso = R"({"@timestamp":"2024-01-05T10:00:00Z","msg":"hi"})";
  const std::string junk = "no time here";
  struct Case {
    const char* name;
    std::string file;
    LogFormat expected;
  };
  const Case cases[] = {
      {"empty file", "", LogFormat::Unknown},
      {"JSON with ISO strings is JSON", join_lines(repeat(json_iso, 10)), LogFormat::JsonLines},
      {"access log", join_lines(repeat(access, 10)), LogFormat::AccessLog},
      {"syslog", join_lines(repeat(syslog, 10)), LogFormat::Syslog},
      {"ISO", join_lines(repeat(iso, 10)), LogFormat::Iso8601},
      {"3 of 5 is enough", join_lines(concat({repeat(access, 3), repeat(junk, 2)})),
       LogFormat::AccessLog},
      {"2 of 4 is not", join_lines(concat({repeat(access, 2), repeat(junk, 2)})),
       LogFormat::Unknown},
      {"empty lines are not sampled",
       join_lines(concat({repeat(access, 3), repeat("", 20), repeat(junk, 2)})),
       LogFormat::AccessLog},
      {"64 empty lines hide what follows",
       join_lines(concat({repeat("", 64), repeat(access, 100)})), LogFormat::Unknown},
      {"39 of 64", join_lines(concat({repeat(junk, 25), repeat(access, 39), repeat(junk, 50)})),
       LogFormat::AccessLog},
      {"38 of 64", join_lines(concat({repeat(junk, 26), repeat(access, 38), repeat(access, 50)})),
       LogFormat::Unknown},
      {"CR LF line ends", join_lines(repeat(syslog + "\r", 5)), LogFormat::Syslog},
      {"no final line feed", syslog, LogFormat::Syslog},
      // Access-log lines with ISO text count for both; the earlier format wins.
      {"earlier format wins", join_lines(repeat(iso + " " + access, 5)), LogFormat::AccessLog},
      {"mixed, none reaching the share", join_lines({access, access, syslog, syslog, iso}),
       LogFormat::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_format(c.file), c.expected) << c.name;
}

TEST(FirstTimestamp, LooksAtTheFirst2048LinesOnly) {
  const std::string stamped = "2024-01-05T10:00:00Z hello";
  const std::string later = "2024-01-06T10:00:00Z hello";
  const std::string within = join_lines(concat({repeat("x", 2047), {stamped, later}}));
  EXPECT_EQ(first_timestamp(within, LogFormat::Iso8601), utc(2024, 1, 5, 10));
  const std::string beyond = join_lines(concat({repeat("", 1000), repeat("x", 1048), {stamped}}));
  EXPECT_EQ(first_timestamp(beyond, LogFormat::Iso8601), kNone);
  // The result is the first stamped line in file order, not the earliest time, so later (6
  // January) wins over stamped.
  EXPECT_EQ(first_timestamp(join_lines({"x", later, stamped}), LogFormat::Iso8601),
            utc(2024, 1, 6, 10));
  // A format that reads nothing, or one that matches none of the lines, gives no result.
  EXPECT_EQ(first_timestamp(join_lines({stamped}), LogFormat::Unknown), kNone);
  EXPECT_EQ(first_timestamp(join_lines({stamped}), LogFormat::Syslog), kNone);
}

TEST(LastTimestamp, ReadsTheLastBlockOnly) {
  const std::string early = "2024-01-05T10:00:00Z";
  const std::string late = "2024-01-07T10:00:00Z";
  struct Case {
    const char* name;
    std::string file;
    std::optional<Timestamp> expected;
  };
  const Case cases[] = {
      {"single block", join_lines({early, late, "x"}), utc(2024, 1, 7, 10)},
      {"last stamped line of the last block",
       join_lines(concat({repeat(early, 1030), {late, "x", ""}})), utc(2024, 1, 7, 10)},
      {"last block without timestamps",
       join_lines(concat({repeat(early, 1024), repeat("x", 1024)})), kNone},
      {"last line without a line feed", join_lines(repeat("x", 1500)) + late, utc(2024, 1, 7, 10)},
      {"exactly 2048 lines: the block starts at line 1024",
       join_lines(concat({repeat("x", 1023), {late}, repeat("x", 1024)})), kNone},
      {"one line more: the block is the last line",
       join_lines(concat({repeat(late, 2048), {early}})), utc(2024, 1, 5, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_timestamp(c.file, LogFormat::Iso8601, last_checkpoint(c.file)), c.expected)
        << c.name;
  }
  const std::string file = join_lines({early, late});
  // With Unknown no line is read, so even a stamped file scanned from offset 0 gives no result.
  EXPECT_EQ(last_timestamp(file, LogFormat::Unknown, 0), kNone);
}

}  // namespace
}  // namespace quorvel
