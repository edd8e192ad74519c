// View computation: the time-window search over checkpoints and the filters. Bulk scans
// read blocks with pread into per-worker buffers rather than through the map, whose
// first touch of each page costs more than the copy. Views are held as runs
// (view_runs.hpp), booked against a memory budget (memory_budget.hpp) as they grow so that
// a view too large fails.
#include "quorvel/core/view/view.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "base/in_order.hpp"
#include "base/parallel_blocks.hpp"
#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/view/block_filter.hpp"
#include "quorvel/core/view/range_scan.hpp"
#include "read/file_reads.hpp"
#include "view/filter_worker.hpp"
#include "view/memory_budget.hpp"
#include "view/view_booking.hpp"

namespace quorvel {
namespace {

// A block bigger than this is scanned in the map instead of being copied into a buffer.
constexpr std::size_t kMaxBufferedBlock = 16 * 1024 * 1024;

using detail::book;
using detail::too_large;

std::optional<Timestamp> first_stamp_in_block(const MappedLog& log, std::size_t block) {
  auto [start, end] = log.index.block_span(block);
  std::optional<Timestamp> found;
  walk_lines(log.bytes, start, end, [&](ByteOffset, Bytes text) {
    found = line_time(log.time, text);
    return !found;
  });
  return found;
}

// First block whose first stamp does not satisfy `before`; blocks without a stamp stop
// the search like a stamp that fails it.
template <class Before>
std::size_t partition_blocks(const MappedLog& log, Before before) {
  std::size_t lo = 0, hi = log.index.block_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto stamp = first_stamp_in_block(log, mid);
    if (stamp && before(*stamp)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

ByteOffset scan_origin(const MappedLog& log, std::size_t lo) {
  return lo > 0 ? log.index.checkpoints()[lo - 1] : 0;
}

}  // namespace

ByteOffset find_start(const MappedLog& log, Timestamp from) {
  const std::size_t lo = partition_blocks(log, [from](Timestamp ts) { return ts < from; });
  ByteOffset start = log.bytes.size();
  walk_lines(log.bytes, scan_origin(log, lo), log.bytes.size(), [&](ByteOffset at, Bytes text) {
    const auto ts = line_time(log.time, text);
    if (ts && *ts >= from) {
      start = at;
      return false;
    }
    return true;
  });
  return start;
}

ByteOffset find_end(const MappedLog& log, Timestamp to) {
  const std::size_t lo = partition_blocks(log, [to](Timestamp ts) { return ts <= to; });
  const ByteOffset origin = scan_origin(log, lo);
  ByteOffset candidate = origin;
  bool included = lo > 0;
  Timestamp last = std::numeric_limits<Timestamp>::min();
  std::optional<ByteOffset> end;
  const Bytes bytes = log.bytes;
  walk_lines(bytes, origin, bytes.size(), [&](ByteOffset at, Bytes text) {
    if (const auto ts = line_time(log.time, text)) {
      last = *ts;
      included = true;
    }
    if (!included) return true;
    if (last > to) {
      end = at;
      return false;
    }
    // Where the next line begins: past this line's LF, or the end of the file.
    const ByteOffset after = at + text.size();
    const void* lf = std::memchr(bytes.data() + after, '\n', bytes.size() - after);
    candidate = lf ? static_cast<ByteOffset>(static_cast<const char*>(lf) - bytes.data()) + 1
                   : bytes.size();
    return true;
  });
  return end.value_or(candidate);
}

ViewResult filter_window(const MappedLog& log, ByteOffset start, ByteOffset end,
                         const Matcher& matcher, const WorkControl& control) {
  MemoryBudget budget = MemoryBudget::for_views();
  ByteCount booked = 0;
  View view;
  SpanList spans;
  std::vector<LineRun> runs;
  // Block by block (the first one from `start`), so that the view is booked as it grows.
  const std::vector<ByteOffset>& checkpoints = log.index.checkpoints();
  auto next = std::upper_bound(checkpoints.begin(), checkpoints.end(), start);
  try {
    for (ByteOffset at = start; at < end;) {
      if (control.stopped()) return Stopped{};
      const ByteOffset stop = next == checkpoints.end() ? end : std::min(*next++, end);
      runs.clear();
      filter_buffer_runs(log.bytes.substr(at, stop - at), at, std::nullopt, matcher, spans, runs);
      for (const LineRun& run : runs) view.add_run(run.start, run.end, run.lines, run.plain);
      if (!book(view, booked, budget)) return too_large(budget, booked, stop - start, end - start);
      control.add(stop - at);
      at = stop;
    }
  } catch (const std::bad_alloc&) {
    return ViewMemoryError{};
  }
  if (control.stopped()) return Stopped{};
  return view;
}

std::pair<ByteOffset, ByteOffset> range_window(const MappedLog& log, const TimeRange& range) {
  const ByteOffset start = range.from ? find_start(log, *range.from) : 0;
  const ByteOffset end = range.to ? find_end(log, *range.to) : log.bytes.size();
  return {start, std::max(start, end)};
}

ViewGrowthResult grow_view(const MappedLog& log, const View& view, const ViewRecipe& recipe,
                           ByteOffset resume, const WorkControl& control) {
  const ByteOffset size = log.bytes.size();
  if (recipe.range && recipe.scanned) {
    // A line's own time may hang on lines far back (the earliest time, the last time
    // before it): the grown file is scanned afresh.
    ViewResult scan = scan_range(log, *recipe.range, recipe.matcher, control);
    if (auto* error = std::get_if<ViewMemoryError>(&scan)) return *error;
    if (std::holds_alternative<Stopped>(scan)) return Stopped{};
    return ViewGrowth{0, std::move(std::get<View>(scan)), 0, size};
  }
  ByteOffset start = 0;
  ByteOffset end = size;
  if (recipe.range) std::tie(start, end) = range_window(log, *recipe.range);
  // The window found afresh agrees with the old one over the lines both files hold alike:
  // the view's lines there stay, and only the lines from `resume` are tested.
  const bool kept = !recipe.range || (std::min(start, resume) == std::min(recipe.start, resume) &&
                                      std::min(end, resume) == std::min(recipe.end, resume));
  const ByteOffset from = kept ? std::max(start, resume) : start;
  const ByteOffset to = std::max(end, from);
  View added;
  if (to > from) {
    ViewResult filtered = filter_window(log, from, to, recipe.matcher, control);
    if (auto* error = std::get_if<ViewMemoryError>(&filtered)) return *error;
    if (std::holds_alternative<Stopped>(filtered)) return Stopped{};
    added = std::move(std::get<View>(filtered));
  } else if (control.stopped()) {
    return Stopped{};
  }
  if (!kept) return ViewGrowth{0, std::move(added), start, end};
  // The new bytes outside the window count as done at once, so that the whole adds up.
  if (const ByteCount outside = (size - resume) - (to - from); outside > 0) control.add(outside);
  return ViewGrowth{lines_before(view, {log.bytes, log.index}, resume), std::move(added), start,
                    end};
}

std::variant<View, ViewMemoryError> joined_view(const View& view, const ViewFile& file,
                                                LineCount keep, const View& added) {
  try {
    View joined = first_lines(view, file, keep);
    joined.append(added);
    MemoryBudget budget = MemoryBudget::for_views();
    if (!budget.charge(joined.held_bytes())) return too_large(budget, joined.held_bytes(), 1, 1);
    return joined;
  } catch (const std::bad_alloc&) {
    return ViewMemoryError{};
  }
}

ViewResult filter_blocks(const MappedLog& log, const Matcher& matcher, const WorkControl& control) {
  return filter_range(log, 0, log.bytes.size(), matcher, control);
}

ViewResult filter_range(const MappedLog& log, ByteOffset start, ByteOffset end,
                        const Matcher& matcher, const WorkControl& control) {
  const std::vector<ByteOffset>& checkpoints = log.index.checkpoints();
  end = std::min<ByteOffset>(end, log.bytes.size());
  if (start >= end || checkpoints.empty()) {
    if (control.stopped()) return Stopped{};
    return View{};
  }
  // The blocks that hold [start, end), the first and last cut at its ends.
  const std::size_t first_block =
      static_cast<std::size_t>(std::upper_bound(checkpoints.begin(), checkpoints.end(), start) -
                               checkpoints.begin()) -
      1;
  const std::size_t blocks =
      static_cast<std::size_t>(std::lower_bound(checkpoints.begin(), checkpoints.end(), end) -
                               checkpoints.begin()) -
      first_block;
  MemoryBudget budget = MemoryBudget::for_views();

  // Workers take blocks in order; each block's runs join the view as soon as every block
  // before it has, so only the few blocks done ahead of the first one still going wait.
  View view;
  ByteCount booked = 0;  // changed only under the join's lock
  detail::InOrderJoin<std::vector<LineRun>> order;
  std::atomic<ByteCount> scanned{0};
  auto join = [&](std::vector<LineRun>& runs) {
    for (const LineRun& run : runs) view.add_run(run.start, run.end, run.lines, run.plain);
    runs.clear();
    return book(view, booked, budget);  // a refusal shows in budget.exceeded()
  };
  auto make_worker = [&] { return detail::FilterWorker(matcher); };
  try {
    parallel_blocks(blocks, make_worker, [&](detail::FilterWorker& worker, std::size_t b) {
      // Refused or stopped: the blocks left are skipped.
      if (budget.exceeded() || control.stopped()) return;
      try {
        const auto [block_start, block_end] = log.index.block_span(first_block + b);
        const ByteOffset from = std::max(block_start, start), to = std::min(block_end, end);
        const auto size = static_cast<std::size_t>(to - from);
        const Bytes block = worker.read(log.fd, log.bytes, from, size, kMaxBufferedBlock);
        worker.runs.clear();
        const bool whole = from == block_start && to == block_end;
        filter_buffer_runs(
            block, from,
            whole ? std::optional(log.index.block_lines(first_block + b)) : std::nullopt,
            worker.matcher, worker.spans, worker.runs);
        order.hand_in(b, worker.runs, join);
        scanned += size;
        control.add(size);
      } catch (const std::bad_alloc&) {
        budget.refuse();
        order.end();
      }
    });
    if (control.stopped()) return Stopped{};
    if (budget.exceeded()) {
      return too_large(budget, view.held_bytes(), scanned.load(), end - start);
    }
    return view;
  } catch (const std::bad_alloc&) {  // a worker could not be made
    return ViewMemoryError{};
  }
}

}  // namespace quorvel
