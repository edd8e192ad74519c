// Computing views: the lines of a file that pass a Matcher, either in a time window found
// by binary search over the checkpoints, or over the whole file in parallel by block; and
// carrying a view over to the file grown longer. Rules are in rules.hpp; reading the
// From/To texts, in range_bounds.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "quorvel/core/base/work_control.hpp"
#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "quorvel/core/view/view_runs.hpp"

namespace quorvel {

// The file a view is computed over: its mapped bytes, their index, how its lines' times
// are read, and the descriptor the bulk scan reads through.
struct MappedLog {
  Bytes bytes;
  const LineIndex& index;
  TimeReader time;
  int fd = -1;  // -1: scan the mapped bytes directly
};

// A view that would not fit in the memory there was while it was computed; the work
// stopped as soon as that was clear.
struct ViewMemoryError {
  ByteCount needed = 0;     // about what the whole view would have taken while built; 0: unknown
  ByteCount available = 0;  // what it could take; 0: unknown (the system refused below it)
};

// A view, or why there is none: it would not fit, or the work was stopped.
using ViewResult = std::variant<View, ViewMemoryError, Stopped>;

// Offset of the first line stamped at or after `from`, assuming ascending timestamps;
// byte_len when there is none.
ByteOffset find_start(const MappedLog& log, Timestamp from);

// Offset just past the window that ends with the last line not stamped after `to`,
// unstamped lines following it included.
ByteOffset find_end(const MappedLog& log, Timestamp to);

// Lines of [start, end) that pass `matcher` (all of them for an empty matcher), on the
// calling thread. Fails when the list would not fit in the memory available. `control`
// counts each block's bytes once it is scanned (end - start in all) and is read between
// blocks and at the end: once it says stop, the work ends as Stopped.
ViewResult filter_window(const MappedLog& log, ByteOffset start, ByteOffset end,
                         const Matcher& matcher, const WorkControl& control = {});

// Lines of [start, end) that pass `matcher`, as filter_window finds them, but one work
// item per block (the first and last cut at start and end) on the data-parallel pool,
// joined in block order. Fails when the view would not fit in the memory available.
// `control` as for filter_window; once it says stop, the blocks not yet begun are skipped.
ViewResult filter_range(const MappedLog& log, ByteOffset start, ByteOffset end,
                        const Matcher& matcher, const WorkControl& control = {});

// Lines of the whole file that pass `matcher`: filter_range over all of it, `control`
// counting the file's size in all.
ViewResult filter_blocks(const MappedLog& log, const Matcher& matcher,
                         const WorkControl& control = {});

// A From/To range; an absent bound leaves that side open.
struct TimeRange {
  std::optional<Timestamp> from;
  std::optional<Timestamp> to;
};

// The window [start, end) of `range` over `log`: find_start of `from` (0 without it) and
// find_end of `to` (the end of the file without it), never ending before it starts.
std::pair<ByteOffset, ByteOffset> range_window(const MappedLog& log, const TimeRange& range);

// What made a stored view, kept beside it so that the view can follow its file as it grows.
struct ViewRecipe {
  Matcher matcher;                 // the rules
  std::optional<TimeRange> range;  // absent: no range, every line of the file was tested
  ByteOffset start = 0;            // with a range: the window it gave over the file as mapped
  ByteOffset end = 0;
  bool scanned = false;  // the range was taken by scan_range (range_scan.hpp), not a window
};

// How a view follows its file as it grows: its first `keep` lines stay and `added` follow
// them; [start, end) is the range's window over the grown file.
struct ViewGrowth {
  LineCount keep = 0;
  View added;
  ByteOffset start = 0;
  ByteOffset end = 0;
};

using ViewGrowthResult = std::variant<ViewGrowth, ViewMemoryError, Stopped>;

// `view`, which `recipe` made over an earlier mapping of the file `log` now maps, carried
// over to all of `log`: the result is the view that the same rules and range give over
// `log`. The earlier mapping's lines before `resume` (a line's start) are lines of `log` as
// they were; from `resume` on, lines are new or have grown. When the range's window over the
// lines before `resume` is where it was (as where times ascend), only the lines from
// `resume` are filtered and `control` counts log.bytes.size() - resume; otherwise the whole
// window is filtered again, and counted. A range taken by a scan is scanned again over all
// of `log` (keep 0), counting its size. Fails as filter_window does.
ViewGrowthResult grow_view(const MappedLog& log, const View& view, const ViewRecipe& recipe,
                           ByteOffset resume, const WorkControl& control = {});

// The first `keep` lines of `view`, then `added`; fails, as the filters do, when it would
// not fit in memory.
std::variant<View, ViewMemoryError> joined_view(const View& view, const ViewFile& file,
                                                LineCount keep, const View& added);

}  // namespace quorvel
