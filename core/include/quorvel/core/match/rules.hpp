// Include/exclude rules and the Matcher that decides whether one line passes them.
// Walking lines is in line_index.hpp; views built with a Matcher are in view.hpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// One rule as the user gave it.
struct RuleIn {
  std::string pattern;       // used exactly as received, may be empty
  bool exclude = false;      // true: a matching line is dropped
  bool regex = false;        // true: pattern is a regular expression
  bool ignore_case = false;  // true: ASCII letters match regardless of case
  friend bool operator==(const RuleIn&, const RuleIn&) = default;
};

// One compiled rule: a literal with a prepared substring searcher (plain, case-sensitive),
// or a regular expression over raw bytes (everything else).
class CompiledRule {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // True when the rule occurs anywhere in `line` (one line, terminator removed).
  bool is_match(Bytes line) const;

  // True when every match inside a line is also found by find_in() over a buffer of
  // many lines that holds that line (the rule has no anchors that depend on where the
  // text ends).
  bool block_searchable() const;

  // True when the rule is found in every line, the empty one included: its pattern is empty.
  bool matches_every_line() const;

  // Offset of the first candidate at or after `from` in `buffer`: where a match starts, or
  // where a piece that every match contains begins. npos when there is none. A line with
  // no candidate in it cannot match; callers confirm the lines of hits with is_match().
  std::size_t find_in(Bytes buffer, std::size_t from) const;

  // The leftmost match inside [from, end) of `line` (one line, terminator removed; among
  // matches starting at the same place, the one the rule's semantics prefer), as offsets
  // [start, stop), possibly empty; start is npos when there is none. Anchors and word
  // boundaries still see all of `line`: `end` bounds the search, not the text. For marking
  // the matches shown to the user.
  struct Match {
    std::size_t start = npos;
    std::size_t stop = npos;
  };
  Match find_match(Bytes line, std::size_t from, std::size_t end) const;

  CompiledRule(const CompiledRule& other);  // a regex is compiled afresh: one per thread
  CompiledRule& operator=(const CompiledRule& other);
  CompiledRule(CompiledRule&&) noexcept;
  CompiledRule& operator=(CompiledRule&&) noexcept;
  ~CompiledRule();

  struct Impl;

 private:
  friend class Matcher;
  explicit CompiledRule(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Matcher {
 public:
  // Compiles the rules in order; the first invalid regular expression fails the whole
  // list with "invalid pattern: " followed by its pattern as received.
  static std::variant<Matcher, std::string> compile(const std::vector<RuleIn>& rules);

  // A line passes when every include rule matches it and no exclude rule does.
  bool matches(Bytes line) const;

  bool empty() const { return includes_.empty() && excludes_.empty(); }
  const std::vector<CompiledRule>& includes() const { return includes_; }
  const std::vector<CompiledRule>& excludes() const { return excludes_; }

 private:
  std::vector<CompiledRule> includes_;  // in the order received
  std::vector<CompiledRule> excludes_;  // in the order received
};

// `text` as a regular expression that matches it literally: a backslash before each of
// # $ & ( ) * + - . ? [ \ ] ^ { | } ~ and every other character unchanged.
std::string escape_pattern(std::string_view text);

}  // namespace quorvel
