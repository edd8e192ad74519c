// View computation: the time-window search over checkpoints and the filters. Bulk scans
// read blocks with pread into per-worker buffers rather than through the map, whose
// first touch of each page costs more than the copy. The lists grow ahead of each block,
// booked against a memory budget (memory_budget.hpp) so that a view too large fails.
#include "quorvel/core/view.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>

#include "file_reads.hpp"
#include "memory_budget.hpp"
#include "parallel_blocks.hpp"

namespace quorvel {
namespace {

// A block bigger than this is scanned in the map instead of being copied into a buffer.
constexpr std::size_t kMaxBufferedBlock = 16 * 1024 * 1024;

constexpr ByteCount kSpanBytes = sizeof(LineSpan);
// About what a kept line costs at the peak of a parallel build: its span in a worker's
// list and again in the joined one.
constexpr ByteCount kBuildBytesPerLine = 2 * kSpanBytes;

// Makes room in `lines` for `more` spans (a block holds at most kLinesPerBlock), growing
// it as push_back would but booking the growth against `budget` before asking the system
// for it. False when either refuses.
bool make_room(View& lines, std::size_t more, MemoryBudget& budget) {
  const std::size_t capacity = lines.capacity();
  if (capacity - lines.size() >= more) return true;
  const std::size_t grown = std::max(2 * capacity, lines.size() + more);
  if (!budget.charge(grown * kSpanBytes)) return false;
  try {
    lines.reserve(grown);
  } catch (const std::bad_alloc&) {
    budget.refuse();
    return false;
  }
  budget.release(capacity * kSpanBytes);
  return true;
}

// The failure of a view stopped with `kept` lines after `scanned` of `total` bytes: what
// the whole view would have needed at that rate, and what there was.
ViewMemoryError too_large(const MemoryBudget& budget, LineCount kept, ByteCount scanned,
                          ByteCount total) {
  if (budget.limit() == 0) return {};  // the system refused first: nothing to tell
  const double lines = scanned > 0 ? static_cast<double>(kept) * static_cast<double>(total) /
                                         static_cast<double>(scanned)
                                   : static_cast<double>(kept);
  const auto needed = static_cast<ByteCount>(lines * static_cast<double>(kBuildBytesPerLine));
  return {std::max(needed, budget.asked()), budget.limit()};
}

LineSpan span_of(ByteOffset offset, Bytes text) {
  // A line of 4 GiB or more cannot be described in full; it is cut to what fits.
  const auto length = static_cast<SpanLength>(
      std::min<std::size_t>(text.size(), std::numeric_limits<SpanLength>::max()));
  return {offset, length};
}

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

const CompiledRule* searchable_include(const Matcher& matcher) {
  for (const auto& rule : matcher.includes()) {
    if (rule.block_searchable()) return &rule;
  }
  return nullptr;
}

// The one rule of an exclude-only matcher, when it can be searched for in a whole buffer.
const CompiledRule* searchable_sole_exclude(const Matcher& matcher) {
  if (!matcher.includes().empty() || matcher.excludes().size() != 1) return nullptr;
  const CompiledRule& rule = matcher.excludes().front();
  return rule.block_searchable() ? &rule : nullptr;
}

std::size_t offset_in(Bytes buffer, const void* p) {
  return static_cast<std::size_t>(static_cast<const char*>(p) - buffer.data());
}

// Every line passes but those holding a hit of the sole exclude rule: walk all lines and
// test only the ones a hit falls in.
void filter_around_exclusions(Bytes buffer, ByteOffset base, const Matcher& matcher,
                              const CompiledRule& rule, View& out) {
  std::size_t hit = rule.find_in(buffer, 0);
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    const std::size_t after = at + text.size();  // the CR or LF that ends the line, if any
    if (hit > after || hit == CompiledRule::npos) {
      out.push_back(span_of(base + at, text));
      return true;
    }
    if (matcher.matches(text)) out.push_back(span_of(base + at, text));
    const void* lf = std::memchr(buffer.data() + after, '\n', buffer.size() - after);
    if (lf) hit = rule.find_in(buffer, offset_in(buffer, lf) + 1);
    return lf != nullptr;
  });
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
  View view;
  // Block by block (the first one from `start`), so that the list grows ahead of each.
  const std::vector<ByteOffset>& checkpoints = log.index.checkpoints();
  auto next = std::upper_bound(checkpoints.begin(), checkpoints.end(), start);
  try {
    for (ByteOffset at = start; at < end;) {
      if (control.stopped()) return Stopped{};
      const ByteOffset stop = next == checkpoints.end() ? end : std::min(*next++, end);
      if (!make_room(view, kLinesPerBlock, budget)) {
        return too_large(budget, view.size(), at - start, end - start);
      }
      if (matcher.empty()) {
        walk_lines(log.bytes, at, stop, [&](ByteOffset line, Bytes text) {
          view.push_back(span_of(line, text));
          return true;
        });
      } else {
        filter_buffer(log.bytes.substr(at, stop - at), at, matcher, view);
      }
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
  return ViewGrowth{lines_before(view, resume), std::move(added), start, end};
}

std::size_t lines_before(const View& view, ByteOffset offset) {
  const auto at =
      std::lower_bound(view.begin(), view.end(), offset,
                       [](const LineSpan& line, ByteOffset o) { return line.offset < o; });
  return static_cast<std::size_t>(at - view.begin());
}

std::variant<View, ViewMemoryError> joined_view(const View& view, std::size_t keep,
                                                const View& added) {
  const std::size_t lines = keep + added.size();
  // Only the lines written are booked: the room past them is address space until later
  // appends fill it, and those were booked by the filters that found them.
  MemoryBudget budget = MemoryBudget::for_views();
  if (!budget.charge(lines * kSpanBytes)) return too_large(budget, lines, 1, 1);
  View joined;
  try {
    joined.reserve(2 * lines);
  } catch (const std::bad_alloc&) {
    return ViewMemoryError{};
  }
  const auto kept_end = view.begin() + static_cast<std::ptrdiff_t>(keep);
  joined.insert(joined.end(), view.begin(), kept_end);
  joined.insert(joined.end(), added.begin(), added.end());
  return joined;
}

void filter_buffer_by_line(Bytes buffer, ByteOffset base, const Matcher& matcher, View& out) {
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    if (matcher.matches(text)) out.push_back(span_of(base + at, text));
    return true;
  });
}

void filter_buffer(Bytes buffer, ByteOffset base, const Matcher& matcher, View& out) {
  if (const CompiledRule* exclude = searchable_sole_exclude(matcher)) {
    return filter_around_exclusions(buffer, base, matcher, *exclude, out);
  }
  const CompiledRule* rule = searchable_include(matcher);
  if (!rule) return filter_buffer_by_line(buffer, base, matcher, out);
  // Lines without a hit of an include rule cannot pass: jump from hit to hit and test
  // only the lines they fall in.
  const char* data = buffer.data();
  std::size_t pos = 0;  // always the first byte of a line
  while (pos < buffer.size()) {
    const std::size_t hit = rule->find_in(buffer, pos);
    if (hit == CompiledRule::npos) break;
    std::size_t line_start = pos;
    if (hit > pos) {
      const void* lf = memrchr(data + pos, '\n', hit - pos);
      if (lf) line_start = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    }
    const void* lf = std::memchr(data + hit, '\n', buffer.size() - hit);
    const std::size_t line_end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : buffer.size();
    const Bytes text = line_text(buffer.substr(line_start, line_end - line_start));
    if (matcher.matches(text)) out.push_back(span_of(base + line_start, text));
    pos = line_end + 1;
  }
}

ViewResult filter_blocks(const MappedLog& log, const Matcher& matcher, const WorkControl& control) {
  const std::size_t blocks = log.index.block_count();
  MemoryBudget budget = MemoryBudget::for_views();

  // Each worker appends the lines of the blocks it takes to an arena of its own and notes
  // where each block's lines went; the arenas are then joined in block order.
  struct Arena {
    View lines;
    ByteCount scanned = 0;  // bytes of the blocks filtered into `lines`
  };
  struct Piece {
    std::size_t arena = 0, begin = 0, count = 0;
  };
  std::vector<Piece> pieces(blocks);
  std::mutex arenas_mutex;
  std::vector<std::unique_ptr<Arena>> arenas;

  // Each worker also gets its own copy of the matcher (a shared compiled expression is
  // slower than one per thread) and its own read buffer.
  struct Worker {
    Matcher matcher;
    std::vector<char> buffer;
    Arena* arena;
    std::size_t id;
  };
  auto make_worker = [&] {
    std::lock_guard lock(arenas_mutex);
    arenas.push_back(std::make_unique<Arena>());
    return Worker{matcher, {}, arenas.back().get(), arenas.size() - 1};
  };
  try {
    parallel_blocks(blocks, make_worker, [&](Worker& worker, std::size_t b) {
      // Refused or stopped: the blocks left are skipped.
      if (budget.exceeded() || control.stopped()) return;
      try {
        const auto [start, end] = log.index.block_span(b);
        const auto size = static_cast<std::size_t>(end - start);
        Bytes block = log.bytes.substr(start, size);
        if (log.fd >= 0 && size <= kMaxBufferedBlock) {
          if (worker.buffer.size() < size) worker.buffer.resize(size);
          if (read_fully(log.fd, worker.buffer.data(), size, start)) {
            block = Bytes(worker.buffer.data(), size);
          }
        }
        View& lines = worker.arena->lines;
        if (!make_room(lines, kLinesPerBlock, budget)) return;
        const std::size_t begin = lines.size();
        filter_buffer(block, start, worker.matcher, lines);
        pieces[b] = {worker.id, begin, lines.size() - begin};
        worker.arena->scanned += size;
        control.add(size);
      } catch (const std::bad_alloc&) {
        budget.refuse();
      }
    });
    if (control.stopped()) return Stopped{};
    if (budget.exceeded()) {
      LineCount kept = 0;
      ByteCount scanned = 0;
      for (const auto& arena : arenas) {
        kept += arena->lines.size();
        scanned += arena->scanned;
      }
      return too_large(budget, kept, scanned, log.bytes.size());
    }

    std::size_t total = 0;
    for (const Piece& piece : pieces) total += piece.count;
    View view;
    if (!make_room(view, total, budget)) {
      return too_large(budget, total, log.bytes.size(), log.bytes.size());
    }
    for (const Piece& piece : pieces) {
      const auto from =
          arenas[piece.arena]->lines.begin() + static_cast<std::ptrdiff_t>(piece.begin);
      view.insert(view.end(), from, from + static_cast<std::ptrdiff_t>(piece.count));
    }
    if (control.stopped()) return Stopped{};
    return view;
  } catch (const std::bad_alloc&) {  // a worker could not be made
    return ViewMemoryError{};
  }
}

}  // namespace quorvel
