// The range scan: each block's lines are read for their time and the stretches in range
// are filtered by the rules; the lines before a block's first time wait for the time the
// blocks before it end with, which only the in-order join knows.
#include "quorvel/core/view/range_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/in_order.hpp"
#include "base/parallel_blocks.hpp"
#include "quorvel/core/view/block_filter.hpp"
#include "view/filter_worker.hpp"
#include "view/memory_budget.hpp"
#include "view/view_booking.hpp"

namespace quorvel {
namespace {

// A block bigger than this is scanned in the map instead of being copied into a buffer.
constexpr std::size_t kMaxBufferedBlock = 16 * 1024 * 1024;

bool in_range(const TimeRange& range, Timestamp time) {
  return (!range.from || time >= *range.from) && (!range.to || time <= *range.to);
}

// What one block gives the join.
struct BlockScan {
  std::vector<LineRun> lead;      // lines before its first time that pass the rules
  std::vector<LineRun> body;      // lines from it on, in range and passing the rules
  std::optional<Timestamp> last;  // its last time; none when no line of it has one
  Timestamp least = std::numeric_limits<Timestamp>::max();
};

// Reads the times of `block` (the file's bytes from `base`, `lines` lines at most) and
// fills `out`.
void scan_block(Bytes block, ByteOffset base, LineCount lines, const TimeReader& times,
                const TimeRange& range, detail::FilterWorker& worker, BlockScan& out) {
  std::optional<Timestamp> current;
  std::size_t lead_end = block.size();
  LineCount lead_lines = 0;
  std::size_t open_from = 0;  // where the stretch of lines in range begins
  LineCount open_lines = 0;   // lines in it; 0: none open
  auto close = [&](std::size_t to) {
    if (open_lines == 0) return;
    filter_buffer_runs(block.substr(open_from, to - open_from), base + open_from, open_lines,
                       worker.matcher, worker.spans, out.body);
    open_lines = 0;
  };
  LineCount walked = 0;
  walk_lines(block, 0, block.size(), [&](ByteOffset at, Bytes text) {
    if (const auto time = line_time(times, text)) {
      if (!current) lead_end = at;
      current = time;
      out.least = std::min(out.least, *time);
    }
    if (!current) {
      ++lead_lines;
    } else if (in_range(range, *current)) {
      if (open_lines++ == 0) open_from = at;
    } else {
      close(at);
    }
    if (++walked < lines) return true;
    // A file cut under the map reads as zeros: never more lines than the index counted.
    const void* lf = std::memchr(block.data() + at, '\n', block.size() - at);
    block = block.substr(
        0, lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1
              : block.size());
    return false;
  });
  close(block.size());
  out.last = current;
  if (lead_lines > 0) {
    filter_buffer_runs(block.substr(0, std::min(lead_end, block.size())), base, lead_lines,
                       worker.matcher, worker.spans, out.lead);
  }
}

}  // namespace

ViewResult scan_range(const MappedLog& log, const TimeRange& range, const Matcher& matcher,
                      const WorkControl& control) {
  const std::size_t blocks = log.index.block_count();
  const ByteCount total = log.bytes.size();
  MemoryBudget budget = MemoryBudget::for_views();

  View view;
  View head;  // lines before the file's first time: kept once its earliest time is known
  std::optional<Timestamp> carried;  // the last time of the blocks joined
  Timestamp earliest = std::numeric_limits<Timestamp>::max();
  ByteCount booked = 0;  // changed only under the join's lock
  detail::InOrderJoin<BlockScan> order;
  std::atomic<ByteCount> scanned{0};
  auto add = [](View& to, const std::vector<LineRun>& runs) {
    for (const LineRun& run : runs) to.add_run(run.start, run.end, run.lines, run.plain);
  };
  auto join = [&](BlockScan& block) {
    if (!carried) {
      add(head, block.lead);
    } else if (in_range(range, *carried)) {
      add(view, block.lead);
    }
    add(view, block.body);
    if (block.last) carried = block.last;
    earliest = std::min(earliest, block.least);
    block = BlockScan{};
    return detail::book(view.held_bytes() + head.held_bytes(), booked, budget);
  };
  auto make_worker = [&] { return detail::FilterWorker(matcher); };
  try {
    parallel_blocks(blocks, make_worker, [&](detail::FilterWorker& worker, std::size_t b) {
      if (budget.exceeded() || control.stopped()) return;  // the blocks left are skipped
      try {
        const auto [start, end] = log.index.block_span(b);
        const auto size = static_cast<std::size_t>(end - start);
        const Bytes bytes = worker.read(log.fd, log.bytes, start, size, kMaxBufferedBlock);
        BlockScan result;
        scan_block(bytes, start, log.index.block_lines(b), log.time, range, worker, result);
        order.hand_in(b, result, join);
        scanned += size;
        control.add(size);
      } catch (const std::bad_alloc&) {
        budget.refuse();
        order.end();
      }
    });
    if (control.stopped()) return Stopped{};
    if (budget.exceeded()) {
      return detail::too_large(budget, view.held_bytes() + head.held_bytes(), scanned.load(),
                               total);
    }
    if (!carried) return View{};  // no line has a time
    if (head.empty() || !in_range(range, earliest)) return view;
    head.append(view);
    return head;
  } catch (const std::bad_alloc&) {  // a worker could not be made
    return ViewMemoryError{};
  }
}

}  // namespace quorvel
