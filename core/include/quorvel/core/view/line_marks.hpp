// Where rules and a find pattern match in the text a line is shown as: spans of its
// display text (display_line.hpp) in UTF-16 code units, the unit the page's strings are
// indexed in. Matching is the compiled rules' own (rules.hpp), on the line's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvel/core/match/rules.hpp"

namespace quorvel {

enum class MarkKind : std::uint8_t {
  Rule,  // an include rule of the view matches here
  Find,  // the find pattern matches here
};

// A span of a line's display text, in UTF-16 code units.
struct Mark {
  std::uint32_t from = 0;
  std::uint32_t to = 0;  // exclusive
  MarkKind kind = MarkKind::Rule;
  friend bool operator==(const Mark&, const Mark&) = default;
  friend auto operator<=>(const Mark&, const Mark&) = default;
};

// Bytes past the shown part of a line that a match may still reach into: a longer line is
// searched no further, so a line of any length costs about what a short one does.
inline constexpr std::size_t kMarkLookahead = 64 * 1024;

// Marks lines one after another, reusing its buffers.
class LineMarker {
 public:
  // Every match of each include rule of `rules` is a Rule mark and of each include rule
  // of `find` a Find mark; exclude rules mark nothing. Either may be null; both must
  // outlive the marker.
  LineMarker(const Matcher* rules, const Matcher* find) : rules_(rules), find_(find) {}

  // The marks of one line (terminator removed), sorted, valid until the next call. Each
  // rule's matches are its non-overlapping leftmost ones, empty ones left out. A match
  // covers every character it has a byte of (a U+FFFD stands for its whole ill-formed
  // sequence) and is cut where the display text is cut; a match that starts in the cut-off
  // part marks nothing.
  const std::vector<Mark>& mark(Bytes line);

 private:
  struct ByteSpan {
    std::size_t start, stop;
    MarkKind kind;
  };
  void add_matches(const Matcher* matcher, MarkKind kind, Bytes line);

  const Matcher* rules_;
  const Matcher* find_;
  std::vector<ByteSpan> spans_;
  std::vector<std::uint32_t> unit_start_;  // per shown byte: UTF-16 position of its character
  std::vector<std::uint32_t> unit_end_;    // per shown byte: position just after its character
  std::vector<Mark> marks_;
};

}  // namespace quorvel
