// Computing views: the lines of a file that pass a Matcher, either in a time window found
// by binary search over the checkpoints, or over the whole file in parallel by block.
// Rules are in rules.hpp; reading the From/To texts, in range_bounds.hpp.
#pragma once

#include <variant>

#include "quorvel/core/line_index.hpp"
#include "quorvel/core/rules.hpp"
#include "quorvel/core/time_reader.hpp"
#include "quorvel/core/work_control.hpp"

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

// Lines of the whole file that pass `matcher`, one work item per block on the
// data-parallel pool, joined in block order. Fails when the lists would not fit in the
// memory available. `control` as for filter_window, the file's size in all; once it
// says stop, the blocks not yet begun are skipped.
ViewResult filter_blocks(const MappedLog& log, const Matcher& matcher,
                         const WorkControl& control = {});

// Lines of one buffer of whole lines that pass `matcher`, appended to `out` with offsets
// shifted by `base`. Where the matcher has an include rule that can be searched for in
// the whole buffer, only the lines around its hits are tested.
void filter_buffer(Bytes buffer, ByteOffset base, const Matcher& matcher, View& out);

// The same, testing every line: the reference the searching path is checked against.
void filter_buffer_by_line(Bytes buffer, ByteOffset base, const Matcher& matcher, View& out);

}  // namespace quorvel
