// The timeline's two halves: reading a file's stamps per block (every line of a small file;
// the first and last stamp of each block of a large one), and counting the lines of the file
// and of a view per interval from them. A block whose lines' times all fall in one interval
// counts whole without being read; only the blocks that straddle an interval's edge are read
// line by line, so a file whose time never goes backwards is counted exactly either way (up
// to TimelinePlan::walked_blocks of them per call).
#include "quorvel/core/view/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/parallel_blocks.hpp"
#include "read/file_reads.hpp"

namespace quorvel {
namespace {

constexpr ByteCount kWindow = 1024;  // bytes read first on each side of a block's edge
constexpr std::size_t kMaxBuffered = 16 * 1024 * 1024;  // larger spans are read in the map
constexpr std::size_t kBlocksPerItem = 256;  // blocks read by one work item of a sampled file

bool stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

// Bytes of the file read with pread into a buffer of its own (a fresh map's first touch of
// a page costs more than a small read), or taken from the map. What it read last is kept,
// with `ahead` bytes past the span asked for, so the next span near it costs no read.
class SpanReader {
 public:
  explicit SpanReader(const MappedLog& log) : bytes_(log.bytes), fd_(log.fd) {}
  // A copy would keep a view into the other's buffer; a move keeps the buffer itself.
  SpanReader(const SpanReader&) = delete;
  SpanReader& operator=(const SpanReader&) = delete;
  SpanReader(SpanReader&&) = default;
  SpanReader& operator=(SpanReader&&) = default;

  Bytes read(ByteOffset lo, ByteOffset hi, ByteCount ahead = 0) {
    if (lo >= kept_lo_ && hi <= kept_lo_ + kept_.size()) {
      return kept_.substr(static_cast<std::size_t>(lo - kept_lo_),
                          static_cast<std::size_t>(hi - lo));
    }
    const ByteOffset end = std::min<ByteOffset>(bytes_.size(), hi + ahead);
    const auto size = static_cast<std::size_t>(end - lo);
    kept_lo_ = lo;
    kept_ = bytes_.substr(static_cast<std::size_t>(lo), size);
    if (fd_ >= 0 && size <= kMaxBuffered) {
      if (buffer_.size() < size) buffer_.resize(size);
      if (read_fully(fd_, buffer_.data(), size, lo)) kept_ = Bytes(buffer_.data(), size);
    }
    return kept_.substr(0, static_cast<std::size_t>(hi - lo));
  }

 private:
  Bytes bytes_;
  int fd_;
  std::vector<char> buffer_;
  ByteOffset kept_lo_ = 0;
  Bytes kept_;
};

struct FoundStamp {
  ByteOffset offset = 0;  // where the line begins
  Timestamp time = 0;
  LineCount lines = 0;  // lines passed before it: from the start forward, or the end backward
};

// The first stamped line of the lines in [start, end), at most `most` of them: `start` must
// be a line's first offset, `end` a line's first offset or the file's end. Read in windows
// that grow until they hold whole lines.
std::optional<FoundStamp> first_stamped(SpanReader& reader, const TimeReader& times,
                                        ByteOffset start, ByteOffset end, LineCount most) {
  FoundStamp found;
  for (ByteCount window = kWindow; start < end; window *= 8) {
    const ByteOffset limit = end - start > window ? start + window : end;
    const Bytes bytes = reader.read(start, limit);
    std::size_t pos = 0;  // the first line not looked at
    while (pos < bytes.size()) {
      const void* lf = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
      if (!lf && limit < end) break;  // cut by the window: read on from this line
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
      if (const auto time = line_time(times, line_text(bytes.substr(pos, stop - pos)))) {
        found.offset = start + pos;
        found.time = *time;
        return found;
      }
      if (++found.lines >= most) return std::nullopt;
      pos = stop + 1;
    }
    start += std::min(pos, bytes.size());
  }
  return std::nullopt;
}

// The last stamped line that begins in [from, end), walking back from `end`, with the
// same windows: `from` must be a line's first offset, `end` a line's first offset or the
// file's end.
std::optional<FoundStamp> last_stamped(SpanReader& reader, const TimeReader& times, ByteOffset from,
                                       ByteOffset end) {
  FoundStamp found;
  for (ByteCount window = kWindow; end > from; window *= 8) {
    const ByteOffset low = end - from > window ? end - window : from;
    // Read a window past `end` too: the next block's first lines, looked at next.
    const Bytes bytes = reader.read(low, end, kWindow);
    std::size_t stop = bytes.size();  // where the line being looked at ends, its LF included
    while (stop > 0) {
      const std::size_t text_end = bytes[stop - 1] == '\n' ? stop - 1 : stop;
      const void* lf = memrchr(bytes.data(), '\n', text_end);
      if (!lf && low > from) break;  // it begins before the window: read further back
      const std::size_t start =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1 : 0;
      if (const auto time = line_time(times, line_text(bytes.substr(start, text_end - start)))) {
        found.offset = low + start;
        found.time = *time;
        return found;
      }
      ++found.lines;
      stop = start;
    }
    end = low + stop;
  }
  return std::nullopt;
}

// What a sampled read finds in one block: its first and last stamped lines.
struct BlockEnds {
  std::optional<FoundStamp> first;  // lines counted from the block's start
  std::optional<FoundStamp> last;   // lines counted back from its end; none: only `first`
};

}  // namespace

// Reads the stamps block by block, keeping in file order the range of the times read and
// the places where one is earlier than the one read before it.
class StampReader {
 public:
  StampReader(const MappedLog& log, const TimelinePlan& plan) : log_(log) {
    stamps_.plan_ = plan;
    stamps_.exact_ = log.index.line_count() <= plan.exact_lines;
  }

  std::variant<FileStamps, TimelineError> read(const std::atomic<bool>* stop) {
    const std::size_t blocks = log_.index.block_count();
    stamps_.blocks_.resize(blocks);
    if (stamps_.exact_) {
      SpanReader reader(log_);
      for (std::size_t b = 0; b < blocks; ++b) {
        if (stopped(stop)) return TimelineError::Stopped;
        read_every_line(reader, b);
      }
    } else if (!read_ends(stop)) {
      return TimelineError::Stopped;
    }
    if (!first_stamped_) return TimelineError::NoStamps;
    // Lines before the file's first stamp count in the first interval.
    for (std::size_t b = 0; b <= *first_stamped_; ++b)
      stamps_.blocks_[b].before = stamps_.earliest_;
    return std::move(stamps_);
  }

 private:
  // Block b's time for the lines before its first stamp: the last one noted so far.
  void begin_block(std::size_t b) { stamps_.blocks_[b].before = previous_.value_or(0); }

  // A stamp read, in file order.
  void note(std::size_t block, LineNumber line, Timestamp time) {
    if (!previous_) {
      stamps_.earliest_ = stamps_.latest_ = time;
      first_stamped_ = block;
    } else if (time < *previous_) {
      ++stamps_.out_of_order_;
      if (stamps_.backwards_.size() < kListedBackwardSteps) {
        stamps_.backwards_.push_back({line, time, *previous_});
      }
    }
    stamps_.earliest_ = std::min(stamps_.earliest_, time);
    stamps_.latest_ = std::max(stamps_.latest_, time);
    previous_ = time;
  }

  void read_every_line(SpanReader& reader, std::size_t b) {
    begin_block(b);
    FileStamps::Block& block = stamps_.blocks_[b];
    // Named copies, not a structured binding: the lambda below captures them.
    const ByteOffset start = log_.index.block_span(b).first;
    const ByteOffset end = log_.index.block_span(b).second;
    const LineCount lines = log_.index.block_lines(b);
    const LineNumber first_line = b * kLinesPerBlock;
    block.stamped = end;
    block.head = static_cast<std::uint32_t>(lines);
    LineCount walked = 0;
    walk_lines(reader.read(start, end), 0, end - start, [&](ByteOffset at, Bytes text) {
      if (const auto time = line_time(log_.time, text)) {
        if (block.stamped == end) {
          block.stamped = start + at;
          block.head = static_cast<std::uint32_t>(walked);
          block.least = block.most = *time;
        }
        block.least = std::min(block.least, *time);
        block.most = std::max(block.most, *time);
        note(b, first_line + walked, *time);
      }
      // A file cut under the map reads as zeros: never more lines than the index counted.
      return ++walked < lines;
    });
  }

  // Reads the first and last stamp of every block on the data-parallel pool, then notes
  // them in file order. False when stopped.
  bool read_ends(const std::atomic<bool>* stop) {
    const std::size_t blocks = stamps_.blocks_.size();
    std::vector<BlockEnds> ends(blocks);
    std::atomic<bool> gave_up{false};
    const std::size_t items = (blocks + kBlocksPerItem - 1) / kBlocksPerItem;
    parallel_blocks(
        items, [&] { return SpanReader(log_); },
        [&](SpanReader& reader, std::size_t item) {
          const std::size_t item_end = std::min(blocks, (item + 1) * kBlocksPerItem);
          for (std::size_t b = item * kBlocksPerItem; b < item_end; ++b) {
            if (stopped(stop)) {
              gave_up = true;
              return;
            }
            const auto [start, end] = log_.index.block_span(b);
            ends[b].first = first_stamped(reader, log_.time, start, end, log_.index.block_lines(b));
            if (!ends[b].first) continue;
            // Found at the latest at the first stamped line itself.
            const auto last = last_stamped(reader, log_.time, ends[b].first->offset, end);
            if (last && last->offset != ends[b].first->offset) ends[b].last = last;
          }
        });
    if (gave_up) return false;
    for (std::size_t b = 0; b < blocks; ++b) note_ends(b, ends[b]);
    return true;
  }

  void note_ends(std::size_t b, const BlockEnds& ends) {
    begin_block(b);
    FileStamps::Block& block = stamps_.blocks_[b];
    const LineCount lines = log_.index.block_lines(b);
    if (!ends.first) {
      block.stamped = log_.index.block_span(b).second;
      block.head = static_cast<std::uint32_t>(lines);
      return;
    }
    const FoundStamp& first = *ends.first;
    block.stamped = first.offset;
    block.head = static_cast<std::uint32_t>(std::min(first.lines, lines));
    block.least = block.most = first.time;
    note(b, b * kLinesPerBlock + block.head, first.time);
    if (!ends.last) return;
    const FoundStamp& last = *ends.last;
    block.least = std::min(block.least, last.time);
    block.most = std::max(block.most, last.time);
    note(b, b * kLinesPerBlock + lines - std::min(lines, last.lines + 1), last.time);
  }

  const MappedLog& log_;
  FileStamps stamps_;
  std::optional<Timestamp> previous_;         // the last stamp noted
  std::optional<std::size_t> first_stamped_;  // the block of the first stamp noted
};

// Counts the lines of the file and of a view per interval, block by block.
class TimelineCounter {
 public:
  TimelineCounter(const FileStamps& stamps, const MappedLog& log, const View* view,
                  std::uint32_t intervals)
      : stamps_(stamps), log_(log), view_(view), reader_(log) {
    timeline_.from = stamps.earliest();
    timeline_.to = stamps.latest();
    const IntervalSplit split = split_span(
        static_cast<std::uint64_t>(timeline_.to) - static_cast<std::uint64_t>(timeline_.from),
        intervals);
    timeline_.seconds = split.seconds;
    count_ = split.count;
    timeline_.file.assign(count_, 0);
    timeline_.view.assign(view ? count_ : 0, 0);
    timeline_.out_of_order = stamps.out_of_order();
    timeline_.backwards = stamps.backwards();
  }

  std::variant<Timeline, TimelineError> count(const std::atomic<bool>* stop) {
    const std::vector<FileStamps::Block>& blocks = stamps_.blocks_;
    // Walking every block that straddles an edge keeps the counts exact; a sampled file read
    // at a finer grain than that allows has those blocks' lines spread instead.
    std::size_t straddling = 0;
    for (const FileStamps::Block& block : blocks) {
      if (slot(block.least) != slot(block.most)) ++straddling;
    }
    const bool walk = stamps_.exact() || straddling <= stamps_.plan_.walked_blocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (stopped(stop)) return TimelineError::Stopped;
      count_block(b, walk);
    }
    if (!view_) timeline_.view = timeline_.file;
    return std::move(timeline_);
  }

 private:
  // The interval of time `time`; times outside [from, to] count in the nearest one.
  std::size_t slot(Timestamp time) const {
    if (time <= timeline_.from) return 0;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(timeline_.from);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(offset / timeline_.seconds, count_ - 1));
  }

  // The first view entry at or after `from` that begins at or past `offset`, among the next
  // `most` entries.
  std::size_t view_entry(std::size_t from, LineCount most, ByteOffset offset) const {
    const LineCount before = lines_before(*view_, {log_.bytes, log_.index}, offset);
    const std::size_t last =
        std::min<std::size_t>(view_->size(), from + static_cast<std::size_t>(most));
    return std::clamp<std::size_t>(static_cast<std::size_t>(before), from, last);
  }

  void count_block(std::size_t b, bool walk) {
    const FileStamps::Block& block = stamps_.blocks_[b];
    const auto [start, end] = log_.index.block_span(b);
    const LineCount lines = log_.index.block_lines(b);
    const LineCount tail = lines - block.head;
    // The view's entries in this block: [next_view_, view_end), those before the first stamp
    // in [next_view_, view_tail). The last block takes every entry left.
    std::size_t view_tail = next_view_, view_end = next_view_;
    if (view_) {
      view_end =
          b + 1 == stamps_.blocks_.size() ? view_->size() : view_entry(next_view_, lines, end);
      view_tail = view_entry(next_view_, view_end - next_view_, block.stamped);
    }
    const std::size_t head_slot = slot(block.before);
    timeline_.file[head_slot] += block.head;
    if (view_) timeline_.view[head_slot] += view_tail - next_view_;
    next_view_ = view_end;
    if (tail == 0) return;

    const std::size_t low = slot(block.least), high = slot(block.most);
    if (low == high) {
      timeline_.file[low] += tail;
      if (view_) timeline_.view[low] += view_end - view_tail;
    } else if (walk) {
      walk_tail(block, end, tail, view_tail, view_end);
    } else {
      spread_tail(block, end, tail, view_tail, view_end);
    }
  }

  // Reads the time of every line of a block's tail.
  void walk_tail(const FileStamps::Block& block, ByteOffset end, LineCount tail,
                 std::size_t view_from, std::size_t view_end) {
    Timestamp time = block.before;
    LineCount walked = 0;
    std::size_t at_slot = slot(time);
    const Bytes bytes = reader_.read(block.stamped, end);
    // The view's lines in the tail, read one ahead.
    std::optional<ViewReader> lines;
    ByteOffset next_line = std::numeric_limits<ByteOffset>::max();
    if (view_ && view_from < view_end) {
      lines.emplace(*view_, ViewFile{log_.bytes, log_.index}, view_from);
      next_line = lines->next().offset;
    }
    walk_lines(bytes, 0, bytes.size(), [&](ByteOffset at, Bytes text) {
      const ByteOffset offset = block.stamped + at;
      if (const auto stamp = line_time(log_.time, text)) {
        time = *stamp;
        at_slot = slot(time);
      }
      ++timeline_.file[at_slot];
      for (; view_from < view_end && next_line <= offset; ++view_from) {
        ++timeline_.view[at_slot];
        next_line = view_from + 1 < view_end ? lines->next().offset
                                             : std::numeric_limits<ByteOffset>::max();
      }
      return ++walked < tail;
    });
    // Only a file cut under the map walks fewer lines than the index counted.
    timeline_.file[at_slot] += tail - walked;
    if (view_) timeline_.view[at_slot] += view_end - view_from;
  }

  // Spreads a tail's lines evenly over [least, most] by their place in it: the file's by
  // rank, the view's by byte offset.
  void spread_tail(const FileStamps::Block& block, ByteOffset end, LineCount tail,
                   std::size_t view_from, std::size_t view_end) {
    const auto from = static_cast<std::uint64_t>(timeline_.from);
    const auto least = static_cast<std::uint64_t>(block.least);
    const auto width = static_cast<long double>(static_cast<std::uint64_t>(block.most) - least);
    const std::size_t low = slot(block.least), high = slot(block.most);
    LineCount placed = 0;
    for (std::size_t k = low; k < high; ++k) {
      // Line r lies at least + width * r / tail: those before interval k + 1 begins.
      const std::uint64_t edge = from + (k + 1) * timeline_.seconds - least;
      const auto before = static_cast<LineCount>(
          std::ceil(static_cast<long double>(edge) / width * static_cast<long double>(tail)));
      const LineCount below = std::min(tail, std::max(placed, before));
      timeline_.file[k] += below - placed;
      placed = below;
    }
    timeline_.file[high] += tail - placed;
    if (!view_) return;
    const auto bytes = static_cast<long double>(end - block.stamped);
    if (view_from >= view_end) return;
    ViewReader lines(*view_, {log_.bytes, log_.index}, view_from);
    for (std::size_t i = view_from; i < view_end; ++i) {
      const auto share = static_cast<long double>(lines.next().offset - block.stamped) / bytes;
      const auto time = least + static_cast<std::uint64_t>(width * share);
      ++timeline_.view[slot(static_cast<Timestamp>(time))];
    }
  }

  const FileStamps& stamps_;
  const MappedLog& log_;
  const View* view_;
  SpanReader reader_;
  Timeline timeline_;
  std::size_t count_ = 1;      // intervals
  std::size_t next_view_ = 0;  // the first view entry not counted yet
};

IntervalSplit split_span(std::uint64_t span, std::uint32_t intervals) noexcept {
  __extension__ using Wide = unsigned __int128;  // both compilers we use have it
  const std::uint32_t most = std::max<std::uint32_t>(intervals, 1);
  // The smallest length that fits span + 1 seconds in `most` intervals: span / most + 1.
  const Wide wanted = Wide{span} / most + 1;
  const auto seconds =
      static_cast<std::uint64_t>(std::min<Wide>(wanted, std::numeric_limits<std::uint64_t>::max()));
  const Wide count = Wide{span} / seconds + 1;
  return {seconds, static_cast<std::size_t>(std::min<Wide>(count, most))};
}

std::variant<FileStamps, TimelineError> read_stamps(const MappedLog& log, const TimelinePlan& plan,
                                                    const std::atomic<bool>* stop) {
  if (!log.time.reads_times()) return TimelineError::NoStamps;
  return StampReader(log, plan).read(stop);
}

std::variant<Timeline, TimelineError> count_timeline(const FileStamps& stamps, const MappedLog& log,
                                                     const View* view, std::uint32_t intervals,
                                                     const std::atomic<bool>* stop) {
  return TimelineCounter(stamps, log, view, intervals).count(stop);
}

std::variant<const FileStamps*, TimelineError> StampCache::stamps(const MappedLog& log,
                                                                  const std::atomic<bool>* stop) {
  std::lock_guard lock(mutex_);
  if (!stamps_) {
    auto read = read_stamps(log, plan_, stop);
    if (const auto* error = std::get_if<TimelineError>(&read)) return *error;
    stamps_ = std::move(std::get<FileStamps>(read));
  }
  return &*stamps_;
}

std::variant<Timeline, TimelineError> timeline(const MappedLog& log, const View* view,
                                               std::uint32_t intervals, StampCache& cache,
                                               const std::atomic<bool>* stop) {
  const auto stamps = cache.stamps(log, stop);
  if (const auto* error = std::get_if<TimelineError>(&stamps)) return *error;
  return count_timeline(*std::get<const FileStamps*>(stamps), log, view, intervals, stop);
}

}  // namespace quorvel
