// View computation: the time-window search over checkpoints and the filters. Bulk scans
// read blocks with pread into per-worker buffers rather than through the map, whose
// first touch of each page costs more than the copy. Views are held as runs
// (view_runs.hpp), booked against a memory budget (memory_budget.hpp) as they grow so that
// a view too large fails.
#include "quorvel/core/view.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>

#include "file_reads.hpp"
#include "filter_worker.hpp"
#include "memory_budget.hpp"
#include "parallel_blocks.hpp"
#include "quorvel/core/byte_scan.hpp"

namespace quorvel {
namespace {

// A block bigger than this is scanned in the map instead of being copied into a buffer.
constexpr std::size_t kMaxBufferedBlock = 16 * 1024 * 1024;

// Books what `view` has grown by since `booked`; false when the budget refuses it.
bool book(const View& view, ByteCount& booked, MemoryBudget& budget) {
  const ByteCount held = view.held_bytes();
  if (held <= booked) return true;
  if (!budget.charge(held - booked)) return false;
  booked = held;
  return true;
}

// The failure of a view stopped holding `held` bytes after `scanned` of `total` bytes: what
// the whole view would have needed at that rate, and what there was.
ViewMemoryError too_large(const MemoryBudget& budget, ByteCount held, ByteCount scanned,
                          ByteCount total) {
  if (budget.limit() == 0) return {};  // the system refused first: nothing to tell
  const double whole = scanned > 0 ? static_cast<double>(held) * static_cast<double>(total) /
                                         static_cast<double>(scanned)
                                   : static_cast<double>(held);
  return {std::max(static_cast<ByteCount>(whole), budget.asked()), budget.limit()};
}

// A line found in `buffer` (the file's bytes from `base`) as a run of its own.
LineRun run_of(const LineSpan& span, Bytes buffer, ByteOffset base) {
  const LineSpan local{span.offset - base, span.length};
  const ByteOffset next = after_line(buffer, local);
  const ByteOffset text_end = local.offset + local.length;
  const bool plain = next == text_end || (next == text_end + 1 && buffer[text_end] == '\n');
  return {span.offset, base + next, 1, 0, plain};
}

// Appends `run` to `runs`, joined to the last one when it follows it.
void add_run(std::vector<LineRun>& runs, const LineRun& run) {
  if (!runs.empty() && runs.back().end == run.start) {
    runs.back().end = run.end;
    runs.back().lines += run.lines;
    runs.back().plain = runs.back().plain && run.plain;
  } else {
    runs.push_back(run);
  }
}

// All of `buffer`'s `lines` lines (the file's bytes from `base`) as one run.
LineRun whole_run(Bytes buffer, ByteOffset base, LineCount lines) {
  const bool plain = buffer.size() <= std::numeric_limits<SpanLength>::max() &&
                     std::memchr(buffer.data(), '\r', buffer.size()) == nullptr;
  return {base, base + buffer.size(), lines, 0, plain};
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

// Whether every line of `buffer` passes without a test of each: the include rules, if
// any, match every line (an empty pattern), and there is no exclude rule or a sole one
// with no hit in it.
bool keeps_all(Bytes buffer, const Matcher& matcher) {
  for (const CompiledRule& rule : matcher.includes()) {
    if (!rule.matches_every_line()) return false;
  }
  const auto& excludes = matcher.excludes();
  if (excludes.empty()) return true;
  return excludes.size() == 1 && excludes.front().block_searchable() &&
         excludes.front().find_in(buffer, 0) == CompiledRule::npos;
}

// The lines of `buffer` (the file's bytes from `base`, whole lines) that pass `matcher`,
// as runs appended to `runs`; `lines` is how many the buffer holds, when known. `spans`
// is room for the work.
void filter_runs(Bytes buffer, ByteOffset base, std::optional<LineCount> lines,
                 const Matcher& matcher, SpanList& spans, std::vector<LineRun>& runs) {
  if (buffer.empty()) return;
  if (keeps_all(buffer, matcher)) {
    if (!lines) {
      lines = byte_scan::count_newlines(buffer.data(), buffer.data() + buffer.size()) +
              (buffer.back() == '\n' ? 0 : 1);
    }
    return add_run(runs, whole_run(buffer, base, *lines));
  }
  spans.clear();
  filter_buffer(buffer, base, matcher, spans);
  for (const LineSpan& span : spans) add_run(runs, run_of(span, buffer, base));
}

std::size_t offset_in(Bytes buffer, const void* p) {
  return static_cast<std::size_t>(static_cast<const char*>(p) - buffer.data());
}

// Every line passes but those holding a hit of the sole exclude rule: walk all lines and
// test only the ones a hit falls in.
void filter_around_exclusions(Bytes buffer, ByteOffset base, const Matcher& matcher,
                              const CompiledRule& rule, SpanList& out) {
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
      filter_runs(log.bytes.substr(at, stop - at), at, std::nullopt, matcher, spans, runs);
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

void filter_buffer_runs(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& spans,
                        std::vector<LineRun>& runs) {
  filter_runs(buffer, base, std::nullopt, matcher, spans, runs);
}

void filter_buffer_by_line(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out) {
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    if (matcher.matches(text)) out.push_back(span_of(base + at, text));
    return true;
  });
}

void filter_buffer(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out) {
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
  struct Join {
    std::mutex mutex;
    View view;
    ByteCount booked = 0;
    std::size_t next = 0;                                 // the next block to join
    std::map<std::size_t, std::vector<LineRun>> waiting;  // blocks done ahead of it
  } join;
  std::atomic<ByteCount> scanned{0};
  auto hand_in = [&](std::size_t b, std::vector<LineRun>& runs) {
    std::lock_guard lock(join.mutex);
    if (b != join.next) {
      join.waiting.emplace(b, std::move(runs));
      runs = {};
      return;
    }
    for (;;) {
      for (const LineRun& run : runs) join.view.add_run(run.start, run.end, run.lines, run.plain);
      ++join.next;
      const auto ready = join.waiting.find(join.next);
      if (ready == join.waiting.end()) break;
      runs = std::move(ready->second);
      join.waiting.erase(ready);
    }
    runs.clear();
    book(join.view, join.booked, budget);  // a refusal shows in budget.exceeded()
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
        filter_runs(block, from,
                    whole ? std::optional(log.index.block_lines(first_block + b)) : std::nullopt,
                    worker.matcher, worker.spans, worker.runs);
        hand_in(b, worker.runs);
        scanned += size;
        control.add(size);
      } catch (const std::bad_alloc&) {
        budget.refuse();
      }
    });
    if (control.stopped()) return Stopped{};
    if (budget.exceeded()) {
      return too_large(budget, join.view.held_bytes(), scanned.load(), end - start);
    }
    return std::move(join.view);
  } catch (const std::bad_alloc&) {  // a worker could not be made
    return ViewMemoryError{};
  }
}

}  // namespace quorvel
