// The scan behind find_line and find_level. Stretches of whole lines grow from 64 KiB to
// 1 MiB, so a hit near the start costs little and a long search few reads. The whole file
// is cut at checkpoints; a view into runs of lines that are neighbours in the file, each
// run one buffer that holds exactly those lines and their ends.
#include "quorvel/core/view/line_search.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/view/block_filter.hpp"
#include "read/file_reads.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kFirstStretch = 64 * 1024;        // bytes searched first
constexpr std::size_t kLongestStretch = 1024 * 1024;    // bytes searched at once, at most
constexpr std::size_t kMaxBuffered = 16 * 1024 * 1024;  // larger: searched in the map
constexpr std::size_t kLeastPread = 4 * 1024;  // smaller: read from the map, a call costs more

// Bytes of a stretch, read into a buffer of its own with pread, or taken from the map.
class StretchReader {
 public:
  explicit StretchReader(const LineList& list) : bytes_(list.bytes), fd_(list.fd) {}

  Bytes read(ByteOffset start, ByteOffset end) {
    const auto size = static_cast<std::size_t>(end - start);
    if (fd_ >= 0 && size >= kLeastPread && size <= kMaxBuffered) {
      if (buffer_.size() < size) buffer_.resize(size);
      if (read_fully(fd_, buffer_.data(), size, start)) return {buffer_.data(), size};
    }
    return bytes_.substr(start, size);
  }

 private:
  Bytes bytes_;
  int fd_;
  std::vector<char> buffer_;
};

bool stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

std::size_t grown(std::size_t stretch) {
  return std::min(2 * stretch, kLongestStretch);
}

// Lines of the whole file from line `from`, stretch by stretch.
template <class Filter>
LineSearch search_file(const LineList& list, ListIndex from, Direction direction,
                       const std::atomic<bool>* stop, Filter& filter) {
  const std::vector<ByteOffset>& checkpoints = list.index.checkpoints();
  const ByteOffset size = list.bytes.size();
  StretchReader reader(list);
  SpanList hits;
  std::size_t stretch = kFirstStretch;
  auto found = [&](ByteOffset offset) {
    const LineNumber line = line_number_at(list.bytes, list.index, offset);
    // Only a file changed under the map could count otherwise: stay inside the list.
    return LineSearch{std::min<LineNumber>(line, list.size() - 1), false};
  };
  if (direction == Direction::Forward) {
    for (ByteOffset start = list.index.seek(list.bytes, from); start < size;) {
      if (stopped(stop)) return {std::nullopt, true};
      const auto next = std::lower_bound(checkpoints.begin(), checkpoints.end(), start + stretch);
      const ByteOffset end = next == checkpoints.end() ? size : *next;
      hits.clear();
      filter(reader.read(start, end), start, hits);
      if (!hits.empty()) return found(hits.front().offset);
      start = end;
      stretch = grown(stretch);
    }
    return {};
  }
  ByteOffset end =
      from + 1 < list.index.line_count() ? list.index.seek(list.bytes, from + 1) : size;
  while (end > 0 && !checkpoints.empty()) {
    if (stopped(stop)) return {std::nullopt, true};
    const ByteOffset limit = end > stretch ? end - stretch : 0;
    const ByteOffset start = *(std::upper_bound(checkpoints.begin(), checkpoints.end(), limit) - 1);
    hits.clear();
    filter(reader.read(start, end), start, hits);
    if (!hits.empty()) return found(hits.back().offset);
    end = start;
    stretch = grown(stretch);
  }
  return {};
}

// Just past the lines that begin in [start, start + stretch), none of them past `end`.
ByteOffset stretch_end(Bytes bytes, ByteOffset start, ByteOffset end, std::size_t stretch) {
  if (end - start <= stretch) return end;
  const char* base = bytes.data();
  const char* lf = byte_scan::find_byte(base + start + stretch - 1, base + end, '\n');
  return lf == base + end ? end : static_cast<ByteOffset>(lf - base) + 1;
}

// Lines of a view from entry `from`, run by run, each cut into stretches.
template <class Filter>
LineSearch search_view(const LineList& list, ListIndex from, Direction direction,
                       const std::atomic<bool>* stop, Filter& filter) {
  const View& view = *list.view;
  const Bytes bytes = list.bytes;
  const ViewFile file{bytes, list.index};
  StretchReader reader(list);
  SpanList hits;
  std::size_t stretch = kFirstStretch;
  auto found = [&](ByteOffset offset) {
    // Only a file changed under the map could count otherwise: stay inside the view.
    return LineSearch{std::min<ListIndex>(lines_before(view, file, offset), view.size() - 1),
                      false};
  };
  auto end_of = [&](const LineRun& run) { return std::min<ByteOffset>(run.end, bytes.size()); };
  auto c = View::Cursor::at_line(view, from);
  const LineCount k = from - c.run().first;
  if (direction == Direction::Forward) {
    for (ByteOffset start = line_start(file, c.run(), k); c.valid();) {
      if (stopped(stop)) return {std::nullopt, true};
      const ByteOffset run_end = end_of(c.run());
      const ByteOffset end = stretch_end(bytes, start, run_end, stretch);
      hits.clear();
      filter(reader.read(start, end), start, hits);
      if (!hits.empty()) return found(hits.front().offset);
      stretch = grown(stretch);
      if (end < run_end) {
        start = end;
      } else if (c.advance(); c.valid()) {
        start = c.run().start;
      }
    }
    return {};
  }
  ByteOffset end = k + 1 < c.run().lines ? line_start(file, c.run(), k + 1) : end_of(c.run());
  while (c.valid()) {
    if (stopped(stop)) return {std::nullopt, true};
    const ByteOffset run_start = c.run().start;
    ByteOffset begin = run_start;
    if (end - run_start > stretch) {
      // From the first line that begins at or after end - stretch.
      const void* lf = memrchr(bytes.data() + run_start, '\n', end - stretch - run_start);
      if (lf) begin = static_cast<ByteOffset>(static_cast<const char*>(lf) - bytes.data()) + 1;
    }
    hits.clear();
    filter(reader.read(begin, end), begin, hits);
    if (!hits.empty()) return found(hits.back().offset);
    stretch = grown(stretch);
    if (begin > run_start) {
      end = begin;
    } else if (c.retreat(); c.valid()) {
      end = end_of(c.run());
    }
  }
  return {};
}

// Every line of the list in [start, end) that `filter` passes, counted stretch by stretch.
template <class Filter>
LineTally tally(const LineList& list, ListIndex start, ListIndex end, const std::atomic<bool>* stop,
                Filter& filter) {
  LineTally result;
  end = std::min<ListIndex>(end, list.size());
  if (start >= end) return result;
  StretchReader reader(list);
  SpanList hits;
  auto count = [&](ByteOffset from, ByteOffset to) {
    hits.clear();
    filter(reader.read(from, to), from, hits);
    result.count += hits.size();
  };
  if (list.view == nullptr) {
    const std::vector<ByteOffset>& checkpoints = list.index.checkpoints();
    const ByteOffset last =
        end < list.index.line_count() ? list.index.seek(list.bytes, end) : list.bytes.size();
    for (ByteOffset from = list.index.seek(list.bytes, start); from < last;) {
      if (stopped(stop)) return {result.count, true};
      const auto next =
          std::lower_bound(checkpoints.begin(), checkpoints.end(), from + kLongestStretch);
      const ByteOffset to = next == checkpoints.end() ? last : std::min(*next, last);
      count(from, to);
      from = to;
    }
    return result;
  }
  const View& view = *list.view;
  const ViewFile file{list.bytes, list.index};
  auto c = View::Cursor::at_line(view, start);
  // Just past the last line counted: where line `end` begins, or the view's end.
  ByteOffset last = view.end();
  if (end < view.size()) {
    const auto at_end = View::Cursor::at_line(view, end);
    last = line_start(file, at_end.run(), end - at_end.run().first);
  }
  last = std::min<ByteOffset>(last, list.bytes.size());
  for (ByteOffset from = line_start(file, c.run(), start - c.run().first);
       c.valid() && from < last;) {
    if (stopped(stop)) return {result.count, true};
    const ByteOffset run_end = std::min<ByteOffset>(c.run().end, last);
    const ByteOffset to = stretch_end(list.bytes, from, run_end, kLongestStretch);
    count(from, to);
    if (to < run_end) {
      from = to;
    } else if (c.advance(); c.valid()) {
      from = c.run().start;
    }
  }
  return result;
}

template <class Filter>
LineSearch search(const LineList& list, ListIndex from, Direction direction,
                  const std::atomic<bool>* stop, Filter& filter) {
  if (from >= list.size()) return {};
  return list.view ? search_view(list, from, direction, stop, filter)
                   : search_file(list, from, direction, stop, filter);
}

}  // namespace

LineSearch find_line(const LineList& list, const Matcher& matcher, ListIndex from,
                     Direction direction, const std::atomic<bool>* stop) {
  auto filter = [&matcher](Bytes buffer, ByteOffset base, SpanList& out) {
    filter_buffer(buffer, base, matcher, out);
  };
  return search(list, from, direction, stop, filter);
}

LineTally count_lines(const LineList& list, const Matcher& matcher, ListIndex start, ListIndex end,
                      const std::atomic<bool>* stop) {
  auto filter = [&matcher](Bytes buffer, ByteOffset base, SpanList& out) {
    filter_buffer(buffer, base, matcher, out);
  };
  return tally(list, start, end, stop, filter);
}

LineSearch find_level(const LineList& list, const LevelTest& test, ListIndex from,
                      Direction direction, const std::atomic<bool>* stop) {
  auto filter = [&test](Bytes buffer, ByteOffset base, SpanList& out) {
    walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
      if (test.passes(text)) {
        out.push_back({base + at, static_cast<SpanLength>(text.size())});
      }
      return true;
    });
  };
  return search(list, from, direction, stop, filter);
}

}  // namespace quorvel
