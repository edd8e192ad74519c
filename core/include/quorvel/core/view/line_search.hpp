// Finding the nearest line of a list that passes a test, forward or backward from a
// position, without computing a view: the same block search as the view filter
// (block_filter.hpp) over growing stretches of whole lines, read with pread.
// Lists are in line_list.hpp; levels in line_level.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/view/line_level.hpp"
#include "quorvel/core/view/line_list.hpp"

namespace quorvel {

enum class Direction : std::uint8_t {
  Forward,   // the first passing line at or after the start
  Backward,  // the last passing line at or before the start
};

struct LineSearch {
  std::optional<ListIndex> found;  // none: no line passes, or the search was stopped
  bool stopped = false;            // the stop flag was seen set before the search ended
  friend bool operator==(const LineSearch&, const LineSearch&) = default;
};

// The nearest line of `list` from `from` (less than list.size()) in `direction` that
// `matcher` passes. `stop`, when given, is read between stretches: once it is true the
// search ends as stopped.
LineSearch find_line(const LineList& list, const Matcher& matcher, ListIndex from,
                     Direction direction, const std::atomic<bool>* stop);

struct LineTally {
  LineCount count = 0;   // lines that pass, of those looked at
  bool stopped = false;  // the stop flag was seen set before the count ended
  friend bool operator==(const LineTally&, const LineTally&) = default;
};

// How many lines of `list` in [start, end) (end at most list.size()) `matcher` passes,
// with the same block search, one stretch at a time.
LineTally count_lines(const LineList& list, const Matcher& matcher, ListIndex start, ListIndex end,
                      const std::atomic<bool>* stop);

// The same for the nearest line whose level `test` passes.
LineSearch find_level(const LineList& list, const LevelTest& test, ListIndex from,
                      Direction direction, const std::atomic<bool>* stop);

}  // namespace quorvel
