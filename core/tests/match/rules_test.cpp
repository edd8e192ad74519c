// Rules and the Matcher: what passes, what fails to compile and with which message, the
// byte-mode regex pitfalls the pattern pre-pass exists for, searching a whole block
// against testing line by line, and one Matcher shared by several threads.
#include "quorvel/core/match/rules.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "match/regex_options.hpp"
#include "quorvel/core/read/line_index.hpp"

namespace quorvel {
namespace {

RuleIn plain(std::string pattern) {
  return {std::move(pattern), false, false, false};
}
RuleIn plain_ic(std::string pattern) {
  return {std::move(pattern), false, false, true};
}
RuleIn regex(std::string pattern) {
  return {std::move(pattern), false, true, false};
}
RuleIn regex_ic(std::string pattern) {
  return {std::move(pattern), false, true, true};
}
RuleIn excluding(RuleIn rule) {
  rule.exclude = true;
  return rule;
}

Matcher compiled(const std::vector<RuleIn>& rules) {
  auto result = Matcher::compile(rules);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "unexpected: " << *error;
    return std::get<Matcher>(Matcher::compile({}));
  }
  return std::get<Matcher>(std::move(result));
}

std::string compile_error(const std::vector<RuleIn>& rules) {
  auto result = Matcher::compile(rules);
  auto* error = std::get_if<std::string>(&result);
  return error ? *error : "(compiled)";
}

// The engine exactly as configured in rules.cpp, without the pre-pass, to pin what it does.
RE2::Options raw_options(bool ignore_case) {
  return detail::rule_regex_options(ignore_case);
}

bool raw_match(const std::string& pattern, bool ignore_case, const std::string& text) {
  const RE2 re(pattern, raw_options(ignore_case));
  EXPECT_TRUE(re.ok()) << pattern;
  return RE2::PartialMatch(text, re);
}

struct PassCase {
  const char* what;
  std::vector<RuleIn> rules;
  std::vector<std::string> pass;
  std::vector<std::string> fail;
};

TEST(RulesMatcher, DecidesWhichLinesPass) {
  const PassCase cases[] = {
      {"no rules", {}, {"", "anything"}, {}},
      {"empty plain include", {plain("")}, {"", "x"}, {}},
      {"empty plain ic include", {plain_ic("")}, {"", "x"}, {}},
      {"empty regex include", {regex("")}, {"", "x"}, {}},
      {"empty plain exclude", {excluding(plain(""))}, {}, {"", "x"}},
      {"empty regex ic exclude", {excluding(regex_ic(""))}, {}, {"", "x"}},
      {"plain dot is a dot", {plain("a.b")}, {"xa.by"}, {"axb", "a"}},
      {"regex dot is any byte", {regex("a.b")}, {"a.b", "axb", "a\xFF\x62"}, {"ab"}},
      {"plain ic", {plain_ic("ERROR")}, {"error", "Error", "x ERROR y"}, {"err or"}},
      {"plain ic folds ASCII only", {plain_ic("ÄRGER")}, {"ÄRGER", "Ärger"}, {"ärger"}},
      {"plain ic metacharacters", {plain_ic("(")}, {"f(x)"}, {"fx"}},
      {"plain ic escaped text", {plain_ic("a.b (x)")}, {"A.B (X)"}, {"axb (x)", "a.b x"}},
      {"regex case-sensitive", {regex("error")}, {"error"}, {"ERROR"}},
      {"inline flag", {regex("(?i)error")}, {"ERROR"}, {"erro"}},
      {"inline flag off", {regex_ic("(?-i:E)rror")}, {"ERROR", "Error"}, {"error"}},
      {"includes AND", {plain("foo"), plain("bar")}, {"foo bar", "barfoo"}, {"foo", "bar"}},
      {"include minus exclude", {plain("foo"), excluding(plain("bar"))}, {"foo"}, {"foo bar"}},
      {"excludes OR", {excluding(plain("a")), excluding(regex("b+"))}, {"c"}, {"a", "bb"}},
      {"blanks kept", {plain(" x ")}, {"a x b"}, {"x", "a x", "x b"}},
      {"blanks kept ic", {plain_ic(" x ")}, {"a X b"}, {"X", "a X"}},
      {"dot is one byte", {regex("a.c")}, {"abc"}, {"aéc"}},
      {"two dots for é", {regex("a..c")}, {"aéc"}, {"abc"}},
      {"anchors per line", {regex("^abc$")}, {"abc"}, {"xabc", "abcx"}},
      {"word boundary", {regex("\\bab\\b")}, {"ab", "x ab-y"}, {"xab", "abx"}},
      {"classes are ASCII", {regex("^\\w+$")}, {"a_1"}, {"é"}},
      {"literal of raw bytes", {plain("\xFF\xFE")}, {"a\xFF\xFE"}, {"\xFE\xFF"}},
  };
  for (const PassCase& c : cases) {
    const Matcher matcher = compiled(c.rules);
    for (const std::string& line : c.pass)
      EXPECT_TRUE(matcher.matches(line)) << c.what << ": " << line;
    for (const std::string& line : c.fail)
      EXPECT_FALSE(matcher.matches(line)) << c.what << ": " << line;
  }
}

TEST(RulesMatcher, AnchorsSeeLinesWithoutTheirCrLf) {
  const std::string file = "abc\r\nxabc\r\nabc";
  const Matcher matcher = compiled({regex("^abc$")});
  std::vector<bool> passed;
  walk_lines(file, 0, file.size(), [&](ByteOffset, Bytes text) {
    passed.push_back(matcher.matches(text));
    return true;
  });
  EXPECT_EQ(passed, (std::vector<bool>{true, false, true}));
}

TEST(RulesMatcher, KeepsIncludesAndExcludesApartInOrder) {
  const Matcher matcher =
      compiled({plain("a"), excluding(regex("b")), plain_ic("c"), excluding(plain("d"))});
  ASSERT_EQ(matcher.includes().size(), 2u);
  ASSERT_EQ(matcher.excludes().size(), 2u);
  EXPECT_TRUE(matcher.includes()[0].is_match("a"));
  EXPECT_TRUE(matcher.includes()[1].is_match("C"));
  EXPECT_TRUE(matcher.excludes()[0].is_match("b"));
  EXPECT_TRUE(matcher.excludes()[1].is_match("d"));
  EXPECT_FALSE(matcher.empty());
  EXPECT_TRUE(compiled({}).empty());
}

TEST(RulesMatcher, ReportsTheFirstInvalidPatternAsReceived) {
  std::string too_big;  // a program beyond the engine's default memory limit
  for (int i = 0; i < 1000; ++i) too_big += ".{1000}";
  std::string long_text;  // plain text whose escaped form is just as far beyond it
  for (int i = 0; i < 400000; ++i) long_text += "a.(";
  struct Case {
    std::vector<RuleIn> rules;
    std::string message;
  };
  const Case cases[] = {
      {{regex("(")}, "invalid pattern: ("},
      {{plain("x"), regex("a)")}, "invalid pattern: a)"},
      {{regex("[a"), regex("(")}, "invalid pattern: [a"},
      {{excluding(regex(" *( "))}, "invalid pattern:  *( "},
      {{regex("a\\1")}, "invalid pattern: a\\1"},        // back-references
      {{regex("(?<=a)b")}, "invalid pattern: (?<=a)b"},  // look-around
      {{regex("a{1001}")}, "invalid pattern: a{1001}"},
      {{regex(too_big)}, "invalid pattern: " + too_big},  // beyond the program size limit
      {{regex("\\pL")}, "invalid pattern: \\pL"},
      {{regex_ic("[é]")}, "invalid pattern: [é]"},
      {{plain_ic(long_text)}, "invalid pattern: " + long_text},  // as typed, not escaped
  };
  for (const Case& c : cases) EXPECT_EQ(compile_error(c.rules), c.message);
  EXPECT_TRUE(std::holds_alternative<Matcher>(Matcher::compile({plain_ic("("), plain("(")})));
}

TEST(RulesEscape, BackslashesExactlyTheEighteenCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"a.b (x)", "a\\.b \\(x\\)"},
      {"#$&()*+-.?[\\]^{|}~", "\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}\\~"},
      {"!%,/:;<=>\"'_ `@", "!%,/:;<=>\"'_ `@"},
      {"ÄRGER ü€", "ÄRGER ü€"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_pattern(c.text), c.escaped) << c.text;

  // Every printable ASCII character, escaped, matches exactly itself.
  for (char c = ' '; c <= '~'; ++c) {
    const std::string text(1, c);
    const Matcher matcher = compiled({regex("^" + escape_pattern(text) + "$")});
    EXPECT_TRUE(matcher.matches(text)) << text;
    EXPECT_FALSE(matcher.matches(text + text)) << text;
  }
}

// Latin-1 case partners: what the engine folds together above 0x7F when ignoring case.
unsigned latin1_partner(unsigned b) {
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return b + 0x20;
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return b - 0x20;
  return b;
}

// Fact (a): ignoring case, the engine pairs 60 bytes above 0x7F; a pattern byte must still
// match only itself.
TEST(RulesByteMode, NonAsciiBytesNeverFoldCase) {
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const std::string pattern(1, static_cast<char>(b));
    const Matcher matcher = compiled({regex_ic(pattern)});
    const Matcher plain_matcher = compiled({plain_ic(pattern)});
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
      const std::string line(1, static_cast<char>(c));
      EXPECT_EQ(raw_match(pattern, true, line), c == b || c == latin1_partner(b)) << b << " " << c;
      EXPECT_EQ(matcher.matches(line), c == b) << b << " " << c;
      EXPECT_EQ(plain_matcher.matches(line), c == b) << b << " " << c;
    }
  }
  // 'Ä' is C3 84; unrelated 'ㄱ' is E3 84 B1.
  EXPECT_TRUE(raw_match("Ä", true, "ㄱ"));
  EXPECT_FALSE(compiled({regex_ic("Ä")}).matches("ㄱ"));
  EXPECT_FALSE(compiled({regex_ic("x\\xC3")}).matches("x\xE3"));
  EXPECT_FALSE(compiled({regex_ic("\\303")}).matches("\xE3"));
  EXPECT_TRUE(compiled({regex_ic("(?-i:\\xC3)")}).matches("\xC3"));
}

// Regression: ignoring case, [\xC9] also matched 0xE9 and [^\xC9] refused it, since the engine
// folds a class's bytes above 0x7F with their Latin-1 partners. Each byte must match as the
// class's own bytes say, with only ASCII letters folded, wherever the folding is switched on.
// (A negated named class such as [:^upper:] is left out: the engine folds it before negating
// it, which this simple reference does not model.)
TEST(RulesByteMode, ClassesFoldOnlyTheirAsciiLetters) {
  const std::string kClasses[] = {
      "[\\xC9]",           "[^\\xC9]",          "[a\\xC9]",          "[^a\\xC9]",
      "[\\xC9\\xE9]",      "[\\xC0-\\xDE]",     "[^\\xC0-\\xDE]",    "[a-\\xE9]",
      "[^a-\\xE9]",        "[\\x00-\\xFF]",     "[^\\x00-\\xFF]",    "[\\x7F-\\x80]",
      "[\\311\\x{e9}k]",   "[^\\0-\\311]",      "[]\\xDD-]",         "[^]\\xDD-]",
      "[\\d\\xC9-\\xCB]",  "[^\\sZ\\xD7\\xF7]", "[[:alpha:]\\xC9]",  "[^[:upper:]\\xC9]",
      "[\\W\\xC9]",        "[^\\W\\xC9]",       "[[:^alpha:]\\xE9]", "[^[:^digit:]\\xC9]",
      "[\\xB5\\xDF\\xFF]",
  };
  const auto byte = [](unsigned b) { return std::string(1, static_cast<char>(b)); };
  for (const std::string& cls : kClasses) {
    // The class's own bytes, before any negation: case-sensitively the engine folds nothing.
    const bool negated = cls.starts_with("[^");
    const std::string members = negated ? "[" + cls.substr(2) : cls;
    std::vector<bool> own(256);
    for (unsigned b = 0; b < 256; ++b) own[b] = raw_match("^" + members + "$", false, byte(b));
    const auto expected = [&](unsigned b, bool fold) {
      const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
      return (own[b] || (fold && letter && own[b ^ 0x20])) != negated;
    };
    struct Form {
      RuleIn rule;
      bool class_folds;
      bool tail_folds;  // whether the X after the class matches x
    };
    const Form forms[] = {
        {regex(cls + "X"), false, false},
        {regex_ic(cls + "X"), true, true},
        {regex("(?i)" + cls + "X"), true, true},
        {regex("(?i:" + cls + ")X"), true, false},
        {regex_ic("(?-i)" + cls + "X"), false, false},
        {regex_ic("(?-i:" + cls + ")X"), false, true},
    };
    for (const Form& form : forms) {
      const Matcher matcher = compiled({form.rule});
      for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(matcher.matches(byte(b) + "X"), expected(b, form.class_folds))
            << form.rule.pattern << " ic=" << form.rule.ignore_case << " on " << b;
        EXPECT_EQ(matcher.matches(byte(b) + "x"), expected(b, form.class_folds) && form.tail_folds)
            << form.rule.pattern << " ic=" << form.rule.ignore_case << " on " << b << " x";
      }
    }
    // A quantifier after the class still repeats the whole class.
    const Matcher twice = compiled({regex_ic("^" + cls + "{2}$")});
    for (unsigned b = 0; b < 256; ++b) {
      EXPECT_EQ(twice.matches(byte(b) + byte(b)), expected(b, true)) << cls << " twice " << b;
      EXPECT_FALSE(twice.matches(byte(b))) << cls << " twice " << b;
    }
  }
}

// Fact (b): a quantifier after a non-ASCII character repeats the whole character.
TEST(RulesByteMode, QuantifierRepeatsTheWholeCharacter) {
  EXPECT_TRUE(raw_match("é{2}", false, "é\xA9"));
  EXPECT_FALSE(raw_match("é{2}", false, "éé"));
  struct Case {
    const char* pattern;
    const char* line;
    bool match;
  };
  const Case cases[] = {
      {"^é{2}$", "éé", true},       {"^é{2}$", "é\xA9", false},   {"^xé?y$", "xy", true},
      {"^xé?y$", "x\xC3y", false},  {"^€+$", "€€€", true},        {"^€+$", "€\x82\xAC", false},
      {"^\\Qé\\E{2}$", "éé", true}, {"^(?i)aé*B$", "Aééb", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compiled({regex(c.pattern)}).matches(c.line), c.match) << c.pattern;
  }
}

// Fact (c): Unicode classes compile in byte mode although they cannot mean anything there.
TEST(RulesByteMode, UnicodeClassesAreRefused) {
  EXPECT_TRUE(RE2("\\pL", raw_options(false)).ok());
  for (const char* pattern : {"\\pL", "\\p{Greek}", "\\PL", "\\P{L}", "[\\pL]", "a[^\\pN]"}) {
    EXPECT_EQ(compile_error({regex(pattern)}), std::string("invalid pattern: ") + pattern);
  }
  const Matcher literal_p = compiled({regex("\\\\pL"), regex("\\Q\\pL\\E"), plain_ic("\\pL")});
  EXPECT_TRUE(literal_p.matches("\\pL"));
}

struct Block {
  std::string bytes;
  std::vector<ByteOffset> starts;  // of each line, as the line walk gives them
  std::vector<std::string> texts;  // each line without its LF and one CR
};

Block random_block(std::mt19937& rng) {
  static const char* const kPieces[] = {"a", "b", "A",    "B",  "ab", " ",  "-", "_",
                                        "1", "é", "\xC3", "\r", "x",  "ba", "\t"};
  Block block;
  const std::size_t lines = rng() % 12;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t pieces = rng() % 6;
    for (std::size_t k = 0; k < pieces; ++k) block.bytes += kPieces[rng() % std::size(kPieces)];
    if (i + 1 < lines || rng() % 2) block.bytes += rng() % 2 ? "\r\n" : "\n";
  }
  walk_lines(block.bytes, 0, block.bytes.size(), [&](ByteOffset at, Bytes text) {
    block.starts.push_back(at);
    block.texts.emplace_back(text);
    return true;
  });
  return block;
}

// The lines a filter keeps when it searches a whole block at once and confirms each hit's
// line, as the parallel view filter does.
std::vector<std::size_t> lines_found_by_block_search(const CompiledRule& rule, const Block& block) {
  std::vector<std::size_t> found;
  std::size_t from = 0;
  while (!block.starts.empty()) {
    const std::size_t hit = rule.find_in(block.bytes, from);
    if (hit == CompiledRule::npos) break;
    EXPECT_GE(hit, from);
    // An empty match at the very end of a block that ends with LF belongs to no line.
    if (hit == block.bytes.size() && block.bytes.back() == '\n') break;
    // Else the hit lies in a line's bytes or its terminator.
    const auto next = std::upper_bound(block.starts.begin(), block.starts.end(), hit);
    const auto line = static_cast<std::size_t>(next - block.starts.begin()) - 1;
    if (rule.is_match(block.texts[line])) found.push_back(line);
    if (line + 1 == block.starts.size()) break;
    from = block.starts[line + 1];
  }
  return found;
}

std::vector<std::size_t> lines_matching_one_by_one(const CompiledRule& rule, const Block& block) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < block.texts.size(); ++i) {
    if (rule.is_match(block.texts[i])) found.push_back(i);
  }
  return found;
}

TEST(RulesBlockSearch, SaysWhichRulesABlockSearchServes) {
  struct Case {
    RuleIn rule;
    bool searchable;
  };
  const Case cases[] = {
      {plain("^a$"), true},      {plain_ic("^a$"), true},     {regex("a+b"), true},
      {regex("\\bab\\B"), true}, {regex("[$^]\\$\\^"), true}, {regex("\\Q^$\\E"), true},
      {regex("(?s)a.b"), true},  {regex("^a"), false},        {regex("a$"), false},
      {regex("(?m)^a"), false},  {regex("\\Aa"), false},      {regex("a\\z"), false},
      {regex("x|^a"), false},    {regex_ic("[^a]b$"), false},
  };
  for (const Case& c : cases) {
    const Matcher matcher = compiled({c.rule});
    EXPECT_EQ(matcher.includes()[0].block_searchable(), c.searchable) << c.rule.pattern;
  }
}

// Every rule marked block-searchable finds by a block search exactly the lines it matches
// one by one, on blocks with LF and CR LF ends, stray CRs, non-ASCII bytes and empty lines.
TEST(RulesBlockSearch, BlockSearchFindsTheSameLinesAsTestingEachLine) {
  const std::vector<RuleIn> rules = {
      plain("a"),           plain("ab"),          plain(""),
      plain("b a"),         plain("\r"),          plain_ic("AB"),
      plain_ic("é"),        plain_ic("-_"),       regex("a+b"),
      regex("\\bab\\b"),    regex("\\Bb"),        regex("a.b"),
      regex("[^a]b"),       regex("(?s)a.b"),     regex("a\\s"),
      regex("\\s"),         regex("é+"),          regex_ic("ab"),
      regex("a|b-"),        regex("x*"),          regex(""),
      regex("[[:upper:]]"), regex("\\bé"),        regex("\\r"),
      regex("b\\b"),        regex("\\b"),         regex("\\B"),
      regex("_\\b"),        regex_ic("[A-Z]\\d"), regex("1$|a"),
      regex("\\x{C3}"),     regex("(a|\\n)b"),
  };
  std::mt19937 rng(7);
  for (const RuleIn& rule : rules) {
    const Matcher matcher = compiled({rule});
    const CompiledRule& compiled_rule = matcher.includes()[0];
    if (!compiled_rule.block_searchable()) continue;
    for (int round = 0; round < 400; ++round) {
      const Block block = random_block(rng);
      ASSERT_EQ(lines_found_by_block_search(compiled_rule, block),
                lines_matching_one_by_one(compiled_rule, block))
          << "rule '" << rule.pattern << "' block '" << block.bytes << "'";
    }
  }
}

// Expressions without a literal piece are searched for by the engine itself over the whole
// block: on random such expressions the lines found are exactly those that match one by
// one. Any faster engine put in front of it must pass this too.
TEST(RulesBlockSearch, ExpressionsWithoutALiteralFindTheLinesTestedOneByOne) {
  static const char* const kAtoms[] = {
      "[0-9]",       "\\d",           "[ab]",   "[^a]",     ".",   "\\s",    "\\w",   "[A-Z]",
      "\\x{E9}",     "[é-]",          "\\bb",   "[\\r1]",   "\\D", "\\S",    "\\W",   "[^\\n ]",
      "[[:digit:]]", "[\\x80-\\xff]", "(?i:x)", "[a-z]{2}", "\\t", "[_\\-]", "(?s:.)"};
  static const char* const kQuantifiers[] = {"", "", "+", "*", "?", "{2,}", "{1,3}"};
  std::mt19937 rng(11);
  auto atom = [&] {
    return std::string(kAtoms[rng() % std::size(kAtoms)]) +
           kQuantifiers[rng() % std::size(kQuantifiers)];
  };
  for (int round = 0; round < 300; ++round) {
    std::string pattern;
    for (std::size_t k = 0, n = 1 + rng() % 4; k < n; ++k) {
      pattern += rng() % 6 == 0 ? "(" + atom() + "|" + atom() + ")" : atom();
    }
    const RuleIn rule = rng() % 3 == 0 ? regex_ic(pattern) : regex(pattern);
    const auto compiled_rules = Matcher::compile({rule});
    if (!std::holds_alternative<Matcher>(compiled_rules)) continue;
    const CompiledRule& compiled_rule = std::get<Matcher>(compiled_rules).includes()[0];
    if (!compiled_rule.block_searchable()) continue;
    for (int block_round = 0; block_round < 60; ++block_round) {
      const Block block = random_block(rng);
      ASSERT_EQ(lines_found_by_block_search(compiled_rule, block),
                lines_matching_one_by_one(compiled_rule, block))
          << "rule '" << rule.pattern << "'" << (rule.ignore_case ? " ignoring case" : "")
          << " block '" << block.bytes << "'";
    }
  }
}

// Why '$' rules stay off the block search: before a CR LF the buffer has a CR where the line
// has its end.
TEST(RulesBlockSearch, DollarWouldMissCrLfLinesInABlock) {
  const Matcher matcher = compiled({regex("(?m)b$")});
  const CompiledRule& rule = matcher.includes()[0];
  EXPECT_TRUE(rule.is_match("ab"));
  EXPECT_EQ(rule.find_in("ab\r\nx\n", 0), CompiledRule::npos);
}

TEST(RulesBlockSearch, FindInStartsAtFrom) {
  // "a+b|c" stays with the regex engine, which finds where a match starts.
  const Matcher matcher = compiled({plain("ab"), regex("a+b|c"), plain(""), regex("")});
  const std::string buffer = "aab\nab\n";
  const auto& rules = matcher.includes();
  EXPECT_EQ(rules[0].find_in(buffer, 0), 1u);
  EXPECT_EQ(rules[0].find_in(buffer, 2), 4u);
  EXPECT_EQ(rules[0].find_in(buffer, 5), CompiledRule::npos);
  EXPECT_EQ(rules[1].find_in(buffer, 0), 0u);  // the leftmost start, not the first end
  EXPECT_EQ(rules[1].find_in(buffer, 4), 4u);
  EXPECT_EQ(rules[1].find_in(buffer, 6), CompiledRule::npos);
  for (std::size_t r : {2u, 3u}) {
    EXPECT_EQ(rules[r].find_in(buffer, 3), 3u);
    EXPECT_EQ(rules[r].find_in(buffer, buffer.size()), buffer.size());
    EXPECT_EQ(rules[r].find_in(buffer, buffer.size() + 1), CompiledRule::npos);
  }
}

// A mix of every form, for the copy and concurrency checks.
const std::vector<RuleIn> kMixedRules = {plain("o"), regex_ic("[a-z]+\\d"), plain_ic("É"),
                                         excluding(regex("x{2}")), excluding(plain("zz"))};

std::vector<std::string> mixed_lines() {
  std::mt19937 rng(3);
  static const char* const kPieces[] = {"o", "O", "ab", "7", "É", "é", "x", "z", " "};
  std::vector<std::string> lines(3000);
  for (std::string& line : lines) {
    const std::size_t pieces = rng() % 10;
    for (std::size_t k = 0; k < pieces; ++k) line += kPieces[rng() % std::size(kPieces)];
  }
  return lines;
}

TEST(RulesMatcher, CopiesAnswerLikeTheOriginal) {
  const auto lines = mixed_lines();
  auto original = std::make_unique<Matcher>(compiled(kMixedRules));
  std::vector<bool> expected;
  for (const std::string& line : lines) expected.push_back(original->matches(line));
  Matcher copy = *original;
  Matcher assigned = compiled({plain("unrelated")});
  assigned = *original;
  original.reset();  // the copies own their compiled forms
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(copy.matches(lines[i]), expected[i]) << lines[i];
    ASSERT_EQ(assigned.matches(lines[i]), expected[i]) << lines[i];
  }
  EXPECT_EQ(copy.includes()[1].block_searchable(), true);
}

TEST(RulesConcurrency, OneMatcherSharedByThreadsAnswersAsOnOneThread) {
  const auto lines = mixed_lines();
  const Matcher shared = compiled(kMixedRules);
  std::vector<bool> expected;
  for (const std::string& line : lines) expected.push_back(shared.matches(line));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 101) % lines.size();
          if (shared.matches(lines[k]) != expected[k]) ++wrong;
          if (shared.includes()[1].find_in(lines[k], 0) == CompiledRule::npos &&
              shared.includes()[1].is_match(lines[k])) {
            ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quorvel
