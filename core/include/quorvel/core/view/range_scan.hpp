// The lines whose own time lies in a From/To range, found by reading every line's time on
// every core: the answer for a file whose times do not ascend (logs of several nodes one
// after another), where the window a binary search finds holds only some of them.
#pragma once

#include "quorvel/core/view/view.hpp"

namespace quorvel {

// A line's own time, as the timeline places lines: the time it carries; without one, the
// time of the last line before it that carries one; before the file's first such line, the
// file's earliest time.
//
// Lines of the whole file that pass `matcher` and whose own time lies in `range`, its bounds
// included; none when no line has a time. One work item per block on the data-parallel pool,
// joined in block order. `control` counts the file's size in all; once it says stop, the
// blocks not yet begun are skipped and the work ends as Stopped. Fails when the view would
// not fit in the memory available.
ViewResult scan_range(const MappedLog& log, const TimeRange& range, const Matcher& matcher,
                      const WorkControl& control = {});

}  // namespace quorvel
