// Marks of rules and a find pattern in display text: tricky lines in a table (ill-formed
// UTF-8 before a match, matches inside characters, surrogate pairs, the 2000-byte cut),
// and random lines against a naive decoding and matching of the whole line.
#include "quorvel/core/view/line_marks.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "match/pattern_prepass.hpp"
#include "quorvel/core/text/display_line.hpp"

namespace quorvel {
namespace {

using K = MarkKind;

// compile returns a variant; std::get throws if it holds no Matcher, which fails the test.
Matcher compiled(const std::vector<RuleIn>& rules) {
  return std::get<Matcher>(Matcher::compile(rules));
}

// RuleIn fields as used here are pattern, exclude, regex and ignore_case; plain is a literal,
// included, case-sensitive rule.
RuleIn plain(std::string p) {
  return {std::move(p), false, false, false};
}
RuleIn regex(std::string p) {
  return {std::move(p), false, true, false};
}

// An empty find list passes no find matcher, while the rules matcher is always passed.
std::vector<Mark> marks_of(const std::string& line, const std::vector<RuleIn>& rules,
                           const std::vector<RuleIn>& find) {
  const Matcher r = compiled(rules);
  const Matcher f = compiled(find);
  LineMarker marker(&r, find.empty() ? nullptr : &f);
  return marker.mark(line);
}

TEST(LineMarks, MarksMatchesInDisplayTextPositions) {
  const std::string x1998(1998, 'x');
  struct Case {
    const char* what;
    std::string line;
    std::vector<RuleIn> rules, find;
    std::vector<Mark> marks;
  };
  // Marks are in UTF-16 units of the display text: "\xFF\xFE" becomes two U+FFFD of one unit each,
  // so "ab" lands at 2..4, and a four-byte character takes two units, so "ab" after it also lands
  // at 2..4.
  const Case cases[] = {
      {"every match, sorted with find marks",
       "abc zabc",
       {plain("abc")},
       {plain("z")},
       {{0, 3, K::Rule}, {4, 5, K::Find}, {5, 8, K::Rule}}},
      {"non-overlapping, leftmost first",
       "aaaaa",
       {plain("aa")},
       {},
       {{0, 2, K::Rule}, {2, 4, K::Rule}}},
      {"the same span from a rule and the find pattern",
       "an ERROR",
       {plain("ERROR")},
       {{"error", false, false, true}},
       {{3, 8, K::Rule}, {3, 8, K::Find}}},
      {"empty matches are left out",
       "axxbx",
       {regex("x*")},
       {},
       {{1, 3, K::Rule}, {4, 5, K::Rule}}},
      {"exclude rules mark nothing",
       "keep drop",
       {plain("keep"), {"drop", true, false, false}},
       {},
       {{0, 4, K::Rule}}},
      {"two bytes that became two U+FFFD",
       "\xFF\xFE"
       "ab",
       {plain("ab")},
       {},
       {{2, 4, K::Rule}}},
      {"a three-byte prefix that became one U+FFFD",
       "\xE2\x82"
       "ab",
       {plain("ab")},
       {},
       {{1, 3, K::Rule}}},
      {"a match starting inside a U+FFFD covers it",
       "\xE2\x82"
       "ab",
       {plain("\x82"
              "a")},
       {},
       {{0, 2, K::Rule}}},
      {"a match ending inside a character covers it",
       "caf\xC3\xA9!",
       {plain("f\xC3")},
       {},
       {{2, 4, K::Rule}}},
      {"a byte inside a character", "caf\xC3\xA9", {regex("\\xA9")}, {}, {{3, 4, K::Rule}}},
      {"after a surrogate pair",
       "\xF0\x9F\x98\x80"
       "ab",
       {plain("ab")},
       {},
       {{2, 4, K::Rule}}},
      {"a surrogate pair", "a\xF0\x9F\x98\x80", {plain("\xF0\x9F\x98\x80")}, {}, {{1, 3, K::Rule}}},
      {"cut at the 2000-byte limit",
       std::string(2100, 'a'),
       {regex("a+")},
       {},
       {{0, 2000, K::Rule}}},
      {"straddling the cut", x1998 + "NEEDLE", {plain("NEEDLE")}, {}, {{1998, 2000, K::Rule}}},
      {"starting at the cut", x1998 + "xxNEEDLE", {plain("NEEDLE")}, {}, {}},
      {"the character that does not fit is not shown",
       x1998 + "x\xC3\xA9"
               "N",
       {plain("\xC3\xA9")},
       {},
       {}},
      {"ill-formed bytes cut earlier", std::string(700, '\xFF') + "ab", {plain("ab")}, {}, {}},
      {"anchors see the whole line",
       "ab ab",
       {regex("^ab"), regex("ab$")},
       {},
       {{0, 2, K::Rule}, {3, 5, K::Rule}}},
      // A long line is searched no further than the lookahead, and the text's end is not
      // taken for the line's.
      {"no end of line where the search stops",
       "a" + std::string(100'000, 'c') + "b",
       {regex("ac*$")},
       {},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marks_of(c.line, c.rules, c.find), c.marks) << c.what;
  }
}

// A decoding written from the definition of well-formed UTF-8, not from display_line's
// tables: a character is the longest well-formed sequence; otherwise the longest prefix
// of one is a maximal ill-formed subpart, or a single byte.
bool well_formed(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::uint32_t cp = 0;
  std::size_t n = 0;
  // An ASCII byte is well formed only on its own.
  if (b(0) < 0x80) return s.size() == 1;
  // The lead byte fixes the length and gives the payload bits; any other lead byte, a continuation
  // byte included, is never well formed.
  if ((b(0) & 0xE0) == 0xC0)
    n = 2, cp = b(0) & 0x1Fu;
  else if ((b(0) & 0xF0) == 0xE0)
    n = 3, cp = b(0) & 0x0Fu;
  else if ((b(0) & 0xF8) == 0xF0)
    n = 4, cp = b(0) & 0x07u;
  else
    return false;
  // The sequence must be exactly the length its lead byte asks for.
  if (s.size() != n) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i) & 0x3Fu);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below 0x80,
  // and ED A0 80 decodes to 0xD800, a surrogate.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Completes s to each longer length up to four bytes, trying every continuation value as the
// second byte, because the allowed second byte depends on the lead, and 0x80 after it. E2 82
// completes to E2 82 80, so it counts as a prefix.
bool prefix_of_well_formed(std::string s) {
  for (std::size_t total = s.size() + 1; total <= 4; ++total) {
    for (int second = 0x80; second <= 0xBF; ++second) {
      std::string whole = s;
      while (whole.size() < total) whole += static_cast<char>(whole.size() == 1 ? second : 0x80);
      if (well_formed(whole)) return true;
    }
  }
  return false;
}

struct NaiveChar {
  std::size_t start, bytes;
  bool replaced;
};

// At each position the longest well-formed sequence of up to four bytes is one character.
// Otherwise one replaced character spans the longest prefix of such a sequence, three or two
// bytes, else a single byte: "\xE2\x82" followed by "a" yields one replacement of two bytes.
std::vector<NaiveChar> naive_chars(std::string_view line) {
  std::vector<NaiveChar> chars;
  for (std::size_t p = 0; p < line.size();) {
    std::size_t len = 0;
    for (std::size_t k = std::min<std::size_t>(4, line.size() - p); k > 0 && !len; --k) {
      if (well_formed(line.substr(p, k))) len = k;
    }
    bool replaced = false;
    if (!len) {
      replaced = true;
      len = 1;
      for (std::size_t k = std::min<std::size_t>(3, line.size() - p); k > 1; --k) {
        if (prefix_of_well_formed(std::string(line.substr(p, k)))) {
          len = k;
          break;
        }
      }
    }
    chars.push_back({p, len, replaced});
    p += len;
  }
  return chars;
}

// Every non-empty leftmost match of each include rule over the whole line, then mapped.
std::vector<Mark> naive_marks(std::string_view line, const std::vector<RuleIn>& rules,
                              MarkKind kind, const std::vector<NaiveChar>& chars,
                              std::size_t shown) {
  std::vector<Mark> marks;
  // For each byte, the unit where its character starts and where it ends, so a match starting or
  // ending inside a character covers all of it.
  std::vector<std::uint32_t> start_unit(line.size() + 1), end_unit(line.size() + 1);
  std::uint32_t units = 0;
  for (const NaiveChar& c : chars) {
    // Only an undamaged four-byte character needs two units; a replacement is always one.
    const std::uint32_t width = !c.replaced && c.bytes == 4 ? 2 : 1;
    for (std::size_t i = c.start; i < c.start + c.bytes; ++i) {
      start_unit[i] = units;
      end_unit[i] = units + width;
    }
    units += width;
  }
  for (const RuleIn& rule : rules) {
    if (rule.exclude) continue;
    // Literals are escaped, then prepared as patterns; Latin-1 matching works byte by byte, which
    // lets "\\xA9" hit a lone continuation byte.
    const auto prepared =
        detail::prepare_pattern(rule.regex ? rule.pattern : escape_pattern(rule.pattern));
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(!rule.ignore_case);
    const RE2 re(prepared->text, options);
    for (std::size_t from = 0; from <= line.size();) {
      re2::StringPiece m;
      // The whole line is passed with a start offset rather than a substring, so anchors and word
      // boundaries are judged against the line itself.
      if (!re.Match(line, from, line.size(), RE2::UNANCHORED, &m, 1)) break;
      const auto s = static_cast<std::size_t>(m.data() - line.data());
      // An empty match leaves no mark and moves on one byte; a non-empty one resumes at its end,
      // so marks never overlap.
      if (m.empty()) {
        from = s + 1;
        continue;
      }
      from = s + m.size();
      // Only matches starting before the cut are marked, with their end clipped to it: NEEDLE at
      // byte 1998 with 2000 shown gives 1998..2000.
      if (s < shown) {
        marks.push_back({start_unit[s], end_unit[std::min(from, shown) - 1], kind});
      }
    }
  }
  return marks;
}

TEST(LineMarks, AgreeWithNaiveDecodingAndMatchingOfTheWholeLine) {
  // Pieces mix ASCII, valid two- and four-byte characters, lone and truncated sequences, an
  // encoded surrogate, CR and NUL.
  static const std::string kPieces[] = {"a",
                                        "b",
                                        "ab",
                                        " ",
                                        "\xC3\xA9",
                                        "\xF0\x9F\x98\x80",
                                        "\xFF",
                                        "\xE2\x82",
                                        "\xC3",
                                        "\x80",
                                        "\xED\xA0\x80",
                                        "ERROR",
                                        "error",
                                        "\r",
                                        std::string(1, '\0')};
  // The pool holds patterns that can match empty text, anchors, case-folding and single
  // continuation bytes.
  const std::vector<RuleIn> pool = {
      plain("ab"),          plain("a"),        {"Error", false, false, true},
      plain("\xC3\xA9"),    regex("b+a?"),     regex("."),
      regex("\\xA9|\\x80"), regex("a|"),       regex("(?i)e\\w*"),
      regex("^a"),          regex("b$"),       plain(""),
      regex("\xC3\xA9+"),   regex("\\bab\\b"),
  };
  std::mt19937_64 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    // Every tenth round builds 1500 to 2099 pieces so the line can pass the display limit.
    const std::size_t pieces = round % 10 == 0 ? 1500 + rng() % 600 : rng() % 30;
    for (std::size_t i = 0; i < pieces; ++i) line += kPieces[rng() % std::size(kPieces)];
    std::vector<RuleIn> rules, find;
    for (std::size_t i = rng() % 3; i > 0; --i) rules.push_back(pool[rng() % pool.size()]);
    if (rng() % 2) find.push_back(pool[rng() % pool.size()]);

    // The naive decoding is the display text.
    const std::vector<NaiveChar> chars = naive_chars(line);
    std::string text;
    std::size_t shown = line.size();
    bool cut = false;
    // Replaced characters become EF BF BD; the first character that would overflow kDisplayLimit
    // sets shown to its start byte, and the text ends before it.
    for (const NaiveChar& c : chars) {
      const std::string piece = c.replaced ? "\xEF\xBF\xBD" : line.substr(c.start, c.bytes);
      if (text.size() + piece.size() > kDisplayLimit) {
        shown = c.start;
        cut = true;
        break;
      }
      text += piece;
    }
    // A cut display line must carry a fixed suffix after the text.
    ASSERT_EQ(display_line(line), cut ? text + "\xE2\x80\xA6" : text) << "round " << round;

    std::vector<Mark> expected = naive_marks(line, rules, K::Rule, chars, shown);
    const std::vector<Mark> found = naive_marks(line, find, K::Find, chars, shown);
    expected.insert(expected.end(), found.begin(), found.end());
    // Rule and find marks are merged by sorting to match the order the marker returns.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(marks_of(line, rules, find), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvel
