// The scan behind find_line and find_level. Stretches of whole lines grow from 64 KiB to
// 1 MiB, so a hit near the start costs little and a long search few reads. The whole file
// is cut at checkpoints; a view into runs of lines that are neighbours in the file, each
// run one buffer that holds exactly those lines and their ends.
#include "quorvel/core/line_search.hpp"

#include <algorithm>
#include <vector>

#include "file_reads.hpp"
#include "quorvel/core/view.hpp"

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
  View hits;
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

// Where the line after `span` begins: past its CR LF or LF, or where it ends when the
// file does (a last line, or a span cut short).
ByteOffset after_line(Bytes bytes, const LineSpan& span) {
  const ByteOffset end = span.offset + span.length;
  if (end >= bytes.size()) return bytes.size();
  if (bytes[end] == '\n') return end + 1;
  if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') return end + 2;
  return bytes[end] == '\r' && end + 1 == bytes.size() ? end + 1 : end;
}

// Whether `next` is the line right after `span` in the file. One byte is read only where
// the offsets alone cannot tell a CR LF from an empty line between the two.
bool follows(Bytes bytes, const LineSpan& span, const LineSpan& next) {
  const ByteOffset end = span.offset + span.length;
  if (next.offset == end + 1) return true;
  return next.offset == end + 2 && bytes[end] == '\r';
}

// Position in `view` of the entry in [begin, end) where the line at `offset` begins.
ListIndex entry_at(const View& view, ListIndex begin, ListIndex end, ByteOffset offset) {
  const auto first = view.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = view.begin() + static_cast<std::ptrdiff_t>(end);
  const auto it = std::upper_bound(first, last, offset, [](ByteOffset value, const LineSpan& span) {
    return value < span.offset;
  });
  // The entry the offset falls in; only a file changed under the map finds none exactly.
  return it == first ? begin : static_cast<ListIndex>(it - view.begin()) - 1;
}

// Lines of a view from entry `from`, run by run.
template <class Filter>
LineSearch search_view(const LineList& list, ListIndex from, Direction direction,
                       const std::atomic<bool>* stop, Filter& filter) {
  const View& view = *list.view;
  const Bytes bytes = list.bytes;
  StretchReader reader(list);
  View hits;
  std::size_t stretch = kFirstStretch;
  if (direction == Direction::Forward) {
    for (ListIndex begin = from; begin < view.size();) {
      if (stopped(stop)) return {std::nullopt, true};
      const ByteOffset start = view[begin].offset;
      ListIndex end = begin + 1;
      while (end < view.size() && view[end].offset - start < stretch &&
             follows(bytes, view[end - 1], view[end])) {
        ++end;
      }
      hits.clear();
      filter(reader.read(start, after_line(bytes, view[end - 1])), start, hits);
      if (!hits.empty()) return {entry_at(view, begin, end, hits.front().offset), false};
      begin = end;
      stretch = grown(stretch);
    }
    return {};
  }
  for (ListIndex end = from + 1; end > 0;) {
    if (stopped(stop)) return {std::nullopt, true};
    const ByteOffset stop_at = after_line(bytes, view[end - 1]);
    ListIndex begin = end - 1;
    while (begin > 0 && stop_at - view[begin].offset < stretch &&
           follows(bytes, view[begin - 1], view[begin])) {
      --begin;
    }
    hits.clear();
    filter(reader.read(view[begin].offset, stop_at), view[begin].offset, hits);
    if (!hits.empty()) return {entry_at(view, begin, end, hits.back().offset), false};
    end = begin;
    stretch = grown(stretch);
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
  View hits;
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
  for (ListIndex begin = start; begin < end;) {
    if (stopped(stop)) return {result.count, true};
    const ByteOffset from = view[begin].offset;
    ListIndex stop_at = begin + 1;
    while (stop_at < end && view[stop_at].offset - from < kLongestStretch &&
           follows(list.bytes, view[stop_at - 1], view[stop_at])) {
      ++stop_at;
    }
    count(from, after_line(list.bytes, view[stop_at - 1]));
    begin = stop_at;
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
  auto filter = [&matcher](Bytes buffer, ByteOffset base, View& out) {
    filter_buffer(buffer, base, matcher, out);
  };
  return search(list, from, direction, stop, filter);
}

LineTally count_lines(const LineList& list, const Matcher& matcher, ListIndex start, ListIndex end,
                      const std::atomic<bool>* stop) {
  auto filter = [&matcher](Bytes buffer, ByteOffset base, View& out) {
    filter_buffer(buffer, base, matcher, out);
  };
  return tally(list, start, end, stop, filter);
}

LineSearch find_level(const LineList& list, LineLevel least, ListIndex from, Direction direction,
                      const std::atomic<bool>* stop) {
  auto filter = [least](Bytes buffer, ByteOffset base, View& out) {
    walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
      if (line_level(text) >= least) {
        out.push_back({base + at, static_cast<SpanLength>(text.size())});
      }
      return true;
    });
  };
  return search(list, from, direction, stop, filter);
}

}  // namespace quorvel
