// The hand-written ISO, access-log, syslog and layout extractors against their RE2
// reference (tests/support/reference_extractors.hpp): seeded random lines that mostly almost
// match, and a table of hand-picked lines where a matcher is easy to get wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/time/time_layouts.hpp"
#include "reference_extractors.hpp"

namespace quorvel {
namespace {

using Extractor = std::optional<Timestamp> (*)(Bytes);

// Both match-rate bounds in random_lines_agree come from this count: more than 25,000 and fewer
// than 225,000 of the lines must match the reference.
constexpr int kRandomLines = 250'000;  // per extractor

// Keeps bytes 0x20 to 0x7e and writes every other byte as \x plus two lowercase hex digits, so
// NULs, tabs and high bytes stay visible in a failure message; a tab, 0x09, prints as "\x09" (0x09
// >> 4 is 0, 0x09 & 15 is 9).
std::string printable(Bytes text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// An empty optional prints as "none", so a missed match cannot be confused with any timestamp.
std::string show(std::optional<Timestamp> ts) {
  return ts ? std::to_string(*ts) : "none";
}

// Random lines built from pieces of valid stamps, wrong neighbours of those pieces and
// small edits, so that most lines sit right at the edge of matching.
class LineGenerator {
 public:
  // A fixed seed gives the same lines on every run, so any reported line can be reproduced.
  explicit LineGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string iso_line() {
    // One line in four starts with 0 to 11 noise bytes; the rest start with the stamp itself.
    std::string line = noise(below(4) == 0 ? below(12) : 0);
    line += mutate(iso_stamp());
    if (chance(0.3)) line += noise(below(4));
    // A second stamp, after up to three bytes of noise, puts two candidate stamps on one line.
    if (chance(0.25)) line += mutate(iso_stamp());
    if (chance(0.5)) line += noise(below(8));
    return line;
  }

  std::string access_line() {
    // Half the lines start with a client prefix and the rest with up to five noise bytes; one in
    // five has a second stamp before the main one.
    std::string line = chance(0.5) ? "10.0.0.1 - - " : noise(below(6));
    if (chance(0.2)) line += mutate(access_stamp());
    line += mutate(access_stamp());
    if (chance(0.5)) line += " \"GET / HTTP/1.1\" 200" + noise(below(4));
    return line;
  }

  std::string syslog_line() {
    std::string line;
    // Case 0 adds a leading space, case 1 three fixed bytes, and case 2 one random byte; the other
    // nine cases in twelve add nothing.
    switch (below(12)) {
      case 0:
        line = " ";
        break;
      case 1:
        line = "\xef\xbb\xbf";
        break;
      case 2:
        line = pick_char();
        break;
      default:
        break;
    }
    // Repeating "Jan" and "Dec" weights them; wrong case, short, long, split and near-miss names
    // fill the rest.
    line += pick({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",  "Sep", "Oct", "Nov",
                  "Dec", "Jan", "Dec", "jan", "JAN", "Foo", "Ja",  "Janu", "Mai", "Dez", "J n"});
    // Index 0 to 4 is the number of spaces: one space 5 times in 11, two 3 in 11, and none, three
    // or four 1 in 11 each.
    line += std::string(weighted_count({1, 5, 3, 1, 1}), ' ');
    // The day has no digits 1 time in 11, one or two digits 4 in 11 each, and three digits 2 in
    // 11.
    line += digits(weighted_count({1, 4, 4, 2}));
    line += std::string(weighted_count({2, 10, 2}), ' ');
    line += time_of_day();
    // Mutating the whole line lets edits land in the month and the leading bytes as well as in the
    // time.
    line = mutate(line);
    if (chance(0.6)) line += " host app[12]: " + noise(below(6));
    return line;
  }

  // A line of `layout`: its stamp built from fields that are mostly in range, now and
  // then out of range or of the wrong width, then edited and followed by a tail.
  std::string layout_line(TimeLayout layout) {
    std::string stamp;
    switch (layout) {
      case TimeLayout::ApacheError:
        stamp = "[" + pick({"Sun", "Mon", "Fri", "Sat", "sun"}) + " " + month_name() + " " +
                value(1, 31, 2) + " " + clock();
        // Three lines in ten get a fraction, with "." 3 times in 4 and "," otherwise, and 0 to 6
        // digits.
        if (chance(0.3)) stamp += pick({".", ".", ".", ","}) + digits(below(7));
        // One space before the year 5 times in 7, otherwise two or none; the closing bracket is
        // missing or spaced 2 times in 7.
        stamp += pick({" ", " ", " ", " ", " ", "  ", ""}) + value(1990, 2030, 4) +
                 pick({"]", "]", "]", "]", "]", "", " ]"});
        break;
      case TimeLayout::JavaLogging:
        stamp = month_name() + " " + value(1, 31, 1 + below(2)) + pick({",", ",", ",", ""}) + " " +
                value(1990, 2030, 4) + " " + twelve_hour_clock();
        break;
      case TimeLayout::UsDate:
        stamp = value(1, 12, 1 + below(2)) + "/" + value(1, 31, 1 + below(2)) + "/" +
                value(1990, 2030, 4) + " " + twelve_hour_clock();
        break;
      case TimeLayout::Tomcat:
        stamp = value(1, 31, 2) + "-" + month_name() + "-" + value(1990, 2030, 4) + " " + clock() +
                "." + digits(3);
        break;
      case TimeLayout::CompactMillis:
        stamp = value(1990, 2030, 4) + value(1, 12, 2) + value(1, 31, 2) +
                pick({"-", "-", "-", "_"}) + clock() + pick({":", ":", ":", "."}) + field(3);
        break;
      case TimeLayout::DashedDotted:
        stamp = noise(below(3) == 0 ? below(12) : 0) + date("-") + pick({"-", "-", "-", " "}) +
                dotted_clock() + "." + digits(below(7));
        break;
      case TimeLayout::SlashDate:
        stamp = date("/") + " " + clock();
        break;
      case TimeLayout::Log4jShortYear:
        stamp = value(0, 99, 2) + "/" + value(1, 12, 2) + "/" + value(1, 31, 2) + " " + clock();
        break;
      case TimeLayout::Mysql:
        // Four times in ten the hour is a space and one digit, the space-padded form; otherwise it
        // is two digits.
        stamp = value(0, 99, 2) + value(1, 12, 2) + value(1, 31, 2) + " " +
                (chance(0.4) ? " " + value(0, 9, 1) : value(0, 23, 2)) + ":" + value(0, 59, 2) +
                ":" + value(0, 59, 2);
        break;
      case TimeLayout::CompactShort:
        stamp = value(0, 99, 2) + value(1, 12, 2) + value(1, 31, 2) + " " + value(0, 23, 2) +
                value(0, 59, 2) + value(0, 59, 2) + pick({" ", " ", "", "1", "x"});
        break;
      case TimeLayout::Klog:
        stamp = pick({"I", "W", "E", "F", "I", "D", "i"}) + value(1, 12, 2) + value(1, 31, 2) +
                " " + clock() + "." + field(6);
        break;
      case TimeLayout::Logcat:
        stamp = value(1, 12, 2) + "-" + value(1, 31, 2) + " " + clock() + "." + field(3);
        break;
      case TimeLayout::MonthDay:
        stamp = "[" + value(1, 12, 2) + "." + value(1, 31, 2) + " " + clock() +
                pick({"]", "]", "]", "", ")"});
        break;
      case TimeLayout::SyslogFileYear:
        stamp = month_name() + std::string(weighted_count({1, 5, 3, 1}), ' ') +
                value(1, 31, 1 + below(2)) + pick({" ", " ", " ", "  ", ""}) + clock();
        break;
      case TimeLayout::DottedDate:
        stamp = noise(below(3) == 0 ? below(12) : 0) + date(".");
        if (chance(0.5)) stamp += pick({" ", " ", " ", "T", "  "}) + clock();
        break;
      case TimeLayout::EpochField:
        // Epoch lines skip the shared mutate and tail below, because epoch_line already edits its
        // own fields.
        return epoch_line();
    }
    std::string line = mutate(stamp);
    // The "" and "9" joiners put the tail right against the stamp's last byte.
    if (chance(0.7)) line += pick({" ", "|", "", "9"}) + noise(below(8));
    return line;
  }

 private:
  // A number meant to be in [low, high], written with `width` digits; now and then any
  // digits at all, or a width one off.
  std::string value(std::uint32_t low, std::uint32_t high, std::size_t width) {
    // One time in twelve the field is random digits regardless of the range.
    if (below(12) == 0) return field(width);
    // Both ends are inclusive: value(1, 31, 2) draws 1 to 31, and 5 is padded to "05". The width
    // only pads, so a longer number is never cut.
    std::string s = std::to_string(low + below(high - low + 1));
    while (s.size() < width) s.insert(0, "0");
    return s;
  }

  std::string month_name() {
    return pick({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                 "Feb", "Dec", "jan", "Foo", "JAN"});
  }

  std::string clock() {
    // A "." for the first separator 1 time in 20 and a missing second separator 1 time in 20;
    // seconds may reach 60.
    return value(0, 23, 2) + (chance(0.95) ? ":" : ".") + value(0, 59, 2) +
           (chance(0.95) ? ":" : "") + value(0, 60, 2);
  }

  std::string dotted_clock() {
    return value(0, 23, 2) + (chance(0.95) ? "." : ":") + value(0, 59, 2) + "." + value(0, 59, 2);
  }

  std::string twelve_hour_clock() {
    return value(0, 13, 1 + below(2)) + ":" + value(0, 59, 2) + ":" + value(0, 59, 2) +
           pick({" ", " ", " ", ""}) + pick({"AM", "PM", "AM", "PM", "am", "XM", "A"});
  }

  std::string date(const char* separator) {
    return value(1990, 2030, 4) + separator + value(1, 12, 2) + separator + value(1, 31, 2);
  }

  // A count of seconds or milliseconds near the years an epoch field may hold (1990 to
  // 2100), now and then with a fraction.
  std::string plausible_epoch() {
    // Seconds fall in 600,000,000 to 4,199,999,999; three times in ten they are turned into
    // milliseconds plus 0 to 999.
    const std::uint64_t seconds = 600'000'000 + below(3'600'000'000);
    std::string s = std::to_string(chance(0.3) ? seconds * 1000 + below(1000) : seconds);
    // The suffixes include malformed fractions such as "..", ",5" and a bare ".".
    if (chance(0.3)) s += pick({".", ".5", ".123456", ",5", ".."});
    return s;
  }

  // Fields of words and numbers of around 9 to 13 digits, separated by runs of spaces and
  // tabs.
  std::string epoch_line() {
    std::string line = pick({"", "", "", " ", "\t"});
    // From 1 to 9 fields.
    const std::size_t fields = 1 + below(9);
    for (std::size_t f = 0; f < fields; ++f) {
      if (f > 0) line += pick({" ", " ", " ", "\t", "  ", " \t"});
      // Each of the five kinds is drawn 1 time in 5. Only the last is near an epoch value; the
      // others are longer or shorter digit runs, fixed words, or mutated 9 to 13 digit runs.
      switch (below(5)) {
        case 0:
          line += digits(7 + below(9));
          break;
        case 1:
          line += pick({"-", "node-246", "INFO", "x1117838570", "-1117838570", "2005.06.03"});
          break;
        case 2:
          line += digits(1 + below(8));
          break;
        case 3:
          line += mutate(digits(9 + below(5)));
          break;
        default:
          line += mutate(plausible_epoch());
          break;
      }
    }
    return line;
  }

  std::size_t below(std::size_t n) {
    // Uniform over 0 to n-1 inclusive, so below(1) is always 0.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  template <std::size_t N>
  std::string pick(const char* const (&options)[N]) {
    return options[below(N)];
  }

  // An index drawn with the given relative weights.
  std::size_t weighted_count(std::initializer_list<double> weights) {
    // Returns index i with probability weights[i] divided by their sum; {10, 3, 1, 1} gives 0 with
    // probability 10 in 15.
    return std::discrete_distribution<std::size_t>(weights)(rng_);
  }

  std::string pick_char() {
    // Bytes that occur in stamps, plus a few that must never be taken for them.
    static constexpr std::string_view kAlphabet =
        "0123456789012345678901234567890123456789--::TT  ++..,,ZZ[[]]//tz x\t\xd9\xa1\xff";
    return std::string(1, kAlphabet[below(kAlphabet.size())]);
  }

  std::string noise(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      // One position in ten gets a whole stamp fragment, and the rest get single alphabet bytes.
      s += below(10) == 0 ? pick({"Jan", "2024-", "10:", "[05/", "+01", "T", "Z"}) : pick_char();
    }
    return s;
  }

  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
    return s;
  }

  // Usually two digits, now and then one or three.
  std::string field(std::size_t usual) {
    const std::size_t r = below(40);
    // One time in 40 the width is one short and one time in 40 one long; field(4) gives 3 or 5
    // digits then, and field(1) can give none.
    return digits(r == 0 ? usual - 1 : r == 1 ? usual + 1 : usual);
  }

  std::string time_of_day() {
    return field(2) + (chance(0.95) ? ":" : ".") + field(2) + (chance(0.95) ? ":" : "") + field(2);
  }

  std::string iso_stamp() {
    // One stamp in twenty uses "/" after the year.
    std::string s = field(4) + (chance(0.95) ? "-" : "/") + field(2) + "-" + field(2);
    // "T" and " " are drawn 3 times in 10 each; lowercase "t", "_", a double space and "Z" once
    // each.
    s += pick({"T", "T", "T", " ", " ", " ", "t", "_", "  ", "Z"});
    s += time_of_day();
    // Case 0 gives a separator with 0 to 4 digits, case 1 gives 1 to 9 digits, and three cases in
    // five give no fraction.
    switch (below(5)) {
      case 0:
        s += pick({".", ","}) + digits(below(5));
        break;
      case 1:
        s += pick({".", ","}) + digits(1 + below(9));
        break;
      default:
        break;
    }
    // Case 0 is a Z form, cases 1 to 3 a signed hour, separator and minutes, case 4 a signed hour
    // with an optional colon, and case 5 a sign with 0 to 5 digits; two cases in eight give no
    // zone.
    switch (below(8)) {
      case 0:
        s += pick({"Z", "z", "ZZ"});
        break;
      case 1:
      case 2:
      case 3:
        s += pick({"+", "-"}) + field(2) + pick({":", ":", "", "", "::", ".", " "}) + field(2);
        break;
      case 4:
        s += pick({"+", "-"}) + field(2) + pick({":", ""});
        break;
      case 5:
        s += pick({" +", "+-", "-+", "+", "-"}) + digits(below(6));
        break;
      default:
        break;
    }
    return s;
  }

  std::string access_stamp() {
    // The opening bracket is left out one time in twenty.
    std::string s = chance(0.95) ? "[" : "";
    s += field(2) + "/";
    s += pick({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",  "Nov",
               "Dec", "Jan", "Dec", "Mar", "Oct", "jan", "JAN", "Foo", "Ja",  "Janu", "Xyz"});
    s += "/" + field(4) + ":" + time_of_day();
    // The empty choices leave out the space or the sign before the zone digits.
    s += pick({" ", " ", " ", " ", " ", "", "  "}) + pick({"+", "-", "+", "-", "+", "-", ""});
    s += field(4) + pick({"]", "]", "]", "]", "]", "", "]]", " ]"});
    return s;
  }

  // Zero to three random edits: a byte replaced, inserted or deleted, or a cut.
  std::string mutate(std::string s) {
    // 0 to 3 edits, with weights 10, 3, 1 and 1; the loop ends early if an edit empties the
    // string.
    const std::size_t edits = weighted_count({10, 3, 1, 1});
    for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
      // The position comes from the current length. The loop runs only while the string is
      // non-empty, so below never gets 0.
      const std::size_t at = below(s.size());
      switch (below(4)) {
        case 0:
          s.replace(at, 1, pick_char());
          break;
        case 1:
          s.insert(at, pick_char());
          break;
        case 2:
          s.erase(at, 1);
          break;
        default:
          // Cuts the string at `at`; when `at` is 0 the string becomes empty and no further edits
          // run.
          s.resize(at);
          break;
      }
    }
    return s;
  }

  std::mt19937_64 rng_;
};

// Pairs each fast extractor with its reference. Both take the same Bytes and must return the same
// optional.
struct Pair {
  const char* name;
  Extractor fast;
  Extractor reference;
};

// Compares on every line; reports the first few disagreements with the line's bytes.
void compare(const Pair& pair, const std::vector<std::string>& lines) {
  int mismatches = 0;
  for (const std::string& line : lines) {
    const std::optional<Timestamp> fast = pair.fast(line);
    const std::optional<Timestamp> reference = pair.reference(line);
    // Every disagreement is counted, but only the first ten are reported, so a broken extractor
    // cannot flood the output.
    if (fast != reference && ++mismatches <= 10) {
      ADD_FAILURE() << pair.name << " on \"" << printable(line) << "\": fast " << show(fast)
                    << ", reference " << show(reference);
    }
  }
  // This reports the total, covering disagreements beyond the ten shown.
  EXPECT_EQ(mismatches, 0) << pair.name;
}

// Lines of one layout compared under a year context that changes from line to line, so
// that the year rule is compared too.
void compare_layout(TimeLayout layout, const std::vector<std::string>& lines, int& matched) {
  int mismatches = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const YearContext year{2020 + static_cast<std::int64_t>(i % 7),
                           static_cast<std::uint32_t>(1 + i % 12)};
    const std::optional<Timestamp> fast = layout_timestamp(layout, year, lines[i]);
    const std::optional<Timestamp> reference =
        detail::reference_layout_timestamp(layout, year, lines[i]);
    // Counts the lines the reference matches; callers use the count to check that the generator
    // stays balanced.
    if (reference) ++matched;
    if (fast != reference && ++mismatches <= 10) {
      ADD_FAILURE() << layout_info(layout).name << " on \"" << printable(lines[i]) << "\": fast "
                    << show(fast) << ", reference " << show(reference);
    }
  }
  EXPECT_EQ(mismatches, 0) << layout_info(layout).name;
}

// Each extractor appears here as a plain function pointer with its reference, matching the
// Extractor signature.
const Pair kIso{"iso", &iso_timestamp, &detail::reference_iso_timestamp};
const Pair kAccess{"access log", &access_log_timestamp, &detail::reference_access_log_timestamp};
const Pair kSyslog{"syslog", &syslog_timestamp, &detail::reference_syslog_timestamp};

template <class Generate>
void random_lines_agree(const Pair& pair, std::uint64_t seed, Generate generate) {
  LineGenerator gen(seed);
  // All lines are generated first and the reference is run on each to count matches; compare then
  // runs both extractors again on the same lines.
  std::vector<std::string> lines;
  lines.reserve(kRandomLines);
  int matched = 0;
  for (int i = 0; i < kRandomLines; ++i) {
    lines.push_back(generate(gen));
    if (pair.reference(lines.back())) ++matched;
  }
  // A generator that drifted to all-match or no-match would make the comparison hollow.
  EXPECT_GT(matched, kRandomLines / 10) << pair.name;
  // Together with the bound above, between 10% and 90% of the lines must match the reference.
  EXPECT_LT(matched, kRandomLines - kRandomLines / 10) << pair.name;
  compare(pair, lines);
}

TEST(ExtractorDifferential, IsoRandomLines) {
  // Each test has its own fixed seed, so its lines do not depend on which other tests run.
  random_lines_agree(kIso, 0x150'8601, [](LineGenerator& g) { return g.iso_line(); });
}

TEST(ExtractorDifferential, AccessLogRandomLines) {
  random_lines_agree(kAccess, 0xacce55, [](LineGenerator& g) { return g.access_line(); });
}

TEST(ExtractorDifferential, SyslogRandomLines) {
  random_lines_agree(kSyslog, 0x5155'0164, [](LineGenerator& g) { return g.syslog_line(); });
}

// The bounds in LayoutRandomLines follow from this count: more than 4,000 and fewer than 36,000
// matches per layout.
constexpr int kRandomLayoutLines = 40'000;  // per layout

TEST(ExtractorDifferential, LayoutRandomLines) {
  for (const LayoutInfo& info : time_layouts()) {
    // Adding the layout's enum value gives each layout its own repeatable stream.
    LineGenerator gen(0x1a70'0000 + static_cast<std::uint64_t>(info.layout));
    std::vector<std::string> lines;
    lines.reserve(kRandomLayoutLines);
    for (int i = 0; i < kRandomLayoutLines; ++i) lines.push_back(gen.layout_line(info.layout));
    int matched = 0;
    // Every line is compared before the balance check, so disagreements are reported even when the
    // generator is off balance.
    compare_layout(info.layout, lines, matched);
    // A generator that drifted to all-match or no-match would make the comparison hollow.
    EXPECT_GT(matched, kRandomLayoutLines / 10) << info.name;
    EXPECT_LT(matched, kRandomLayoutLines - kRandomLayoutLines / 10) << info.name;
  }
}

TEST(ExtractorDifferential, TrickyLayoutLines) {
  using namespace std::string_literals;
  // Each table has lines a matcher is easy to get wrong for that layout: stray digits, missing
  // parts and fields one digit off.
  const std::vector<std::pair<TimeLayout, std::vector<std::string>>> tables = {
      {TimeLayout::ApacheError,
       {"[Sun Dec 04 04:47:44. 2005]", "[Sun Dec 04 04:47:44.1 2005]", "[Sun Dec 04 04:47:44.2005]",
        "[Sun Dec 04 04:47:44 20051]", "[Sun Dec 04 04:47:44 2005", "[Sun Dex 04 04:47:44 2005]"}},
      {TimeLayout::JavaLogging,
       {"Jan 5, 2024 1:00:00 PM", "Jan 05, 2024 01:00:00 PM", "Jan 123, 2024 10:00:00 AM",
        "Jan 5, 2024 100:00:00 AM", "Jan 5,2024 10:00:00 AM", "Jan 5, 2024 12:00:00 PMx"}},
      {TimeLayout::UsDate,
       {"1/5/2024 1:00:00 PM", "123/5/2024 1:00:00 PM", "1//2024 1:00:00 PM", "1/5/24 1:00:00 PM"}},
      {TimeLayout::Mysql,
       {"240105 10:00:00", "240105  9:00:00", "240105 9:00:00", "240105  10:00:00",
        "240105 \t9:00:00", "2401051 10:00:00"}},
      {TimeLayout::CompactShort, {"081109 203615", "081109 2036151", "081109 203615\0"s}},
      {TimeLayout::DashedDotted,
       {"2005-06-03-15.42.50", "12005-06-03-15.42.50", "2005-2005-06-03-15.42.50",
        "2005-06-03-15.42.5", "-2005-06-03-15.42.50"}},
      {TimeLayout::DottedDate,
       {"2005.06.03", "2005.06.03 ", "2005.06.03 15:42:50", "2005.06.03 15:42:501",
        "2005.06.031 2006.07.04", "12005.06.03 2006.07.04 10:00:00", "2005.06.03  15:42:50",
        "x2005.06.03", "2005.06.03\xd9", "2005.06.03 15:42:5"}},
      {TimeLayout::EpochField,
       {"1117838570",
        " 1117838570",
        "\t1117838570\t",
        "a b c d e 1117838570",
        "a b c d e f 1117838570",
        "a  b\t\tc 1117838570",
        "a b 123456789012345 1117838570",
        "1117838570\r",
        "a\xa0 1117838570",
        "  ",
        "a b c d e",
        "999999999999 1117838570",
        "1117838570.5",
        "1117838570.",
        "1117838570.5.5",
        "1117838570.5 x",
        "1117838570123.9",
        "631151999 631152000",
        "4133980799",
        "4133980800",
        "1 2 3 4 5 999999999999 1117838570"}},
      {TimeLayout::SyslogFileYear, {"Feb 29 10:00:00", "Feb 30 10:00:00", "Jan 5 10:00:00"}},
  };
  for (const auto& [layout, lines] : tables) {
    int matched = 0;
    // The match count is not used here; hand-picked lines have no required match rate.
    compare_layout(layout, lines, matched);
  }
}

TEST(ExtractorDifferential, TrickyLines) {
  using namespace std::string_literals;
  // Literals ending in s are std::string literals, so their embedded NULs are kept; a plain
  // literal would stop at the first NUL.
  const std::vector<std::string> iso = {
      "2024-01-05T10:00:00",
      "2024-01-05T10:00:00.",
      "2024-01-05T10:00:00,",
      "2024-01-05T10:00:00.1",
      "2024-01-05T10:00:00.1Z",
      "2024-01-05T10:00:00.,5",
      "2024-01-05T10:00:00..5Z",
      "2024-01-05T10:00:00+",
      "2024-01-05T10:00:00+0",
      "2024-01-05T10:00:00+01",
      "2024-01-05T10:00:00+01:",
      "2024-01-05T10:00:00+01:3",
      "2024-01-05T10:00:00+013",
      "2024-01-05T10:00:00+0130",
      "2024-01-05T10:00:00+01:30",
      "2024-01-05T10:00:00+01::30",
      "2024-01-05T10:00:00+01:30:00",
      "2024-01-05T10:00:00-99:99",
      "2024-01-05T10:00:00.123456789012345678901234567890-01:30",
      "2024-01-05T10:00:00Z+01:00",
      "2024-01-05T10:00:00z",
      "2024-01-05T10:00:00+\xd9\xa1\xd9\xa1",
      "2024-01-05T10:00:00.5+01:30",
      "2024-01-05T10:00:00,5-0130",
      "2024-01-05T10:00:00+01:30Z",
      "02024-01-05T10:00:00",
      "2024-01-05T10:00:002024-01-06T10:00:00Z",
      "2024-01-2024-01-05 10:00:00",
      "2024-01-05 10:00:00",
      "2024-01-05T10:00:0",
      "2024-01-05T10:0:00",
      "2024-01-05T1:00:00",
      "2024-1-05T10:00:00",
      "202-01-05T10:00:00",
      "----2024-01-05T10:00:00",
      "2024-01-05T10:00:00\0+01:00"s,
      "\0"
      "2024-01-05T10:00:00Z"s,
      "9999-99-99T99:99:99-99:99",
      "0000-00-00T00:00:00+00:00",
  };
  const std::vector<std::string> access = {
      "[05/Jan/2024:10:00:00 +0000]",
      "[05/Jan/2024:10:00:00 +0000",
      "05/Jan/2024:10:00:00 +0000]",
      "[05/Jan/2024:10:00:00 0000]",
      "[05/Jan/2024:10:00:00  +0000]",
      "[05/Jan/2024:10:00:00 +000]",
      "[05/Jan/2024:10:00:00 +00000]",
      "[05/Jan/2024:10:00:00 *0000]",
      "[05/JAN/2024:10:00:00 +0000]",
      "[05/Jax/2024:10:00:00 +0000] [05/Jan/2024:10:00:00 +0000]",
      "[05/Jan/2024:10:00:0 [05/Feb/2024:10:00:00 +0000]",
      "[[[05/Jan/2024:10:00:00 -2359]]]",
      "[99/Dec/9999:99:99:99 -9999]",
      "[05/Jan/2024:10:00:00 +0000]\0"s,
      "[05/Jan/2024:10:00:00 +0000\0]"s,
  };
  const std::vector<std::string> syslog = {
      "Jan 5 10:00:00",
      "Jan  5 10:00:00",
      "Jan          5 10:00:00",
      "Jan 05 10:00:00",
      "Jan 005 10:00:00",
      "Jan 5  10:00:00",
      "Jan 5 10:00:0",
      "Jan 5 10:00:00:00",
      "Jan 5\t10:00:00",
      "Jan\t5 10:00:00",
      "Jan  10:00:00",
      "Jan 1010:00:00",
      "Jan 10 0:00:00",
      "Jan 99 99:99:99",
      "Jan 5 10:00:00\0"s,
      "Jan 5 \xd9\xa1\xd9\xa1:00:00",
      "Ja 5 10:00:00",
      "Janu 5 10:00:00",
      "Jan5 10:00:00",
      "J",
      "",
  };
  // Each fast extractor is checked only against its own table, with up to ten disagreements
  // reported per table.
  compare(kIso, iso);
  compare(kAccess, access);
  compare(kSyslog, syslog);
}

}  // namespace
}  // namespace quorvel
