// A view as coded runs. Each run is three unsigned LEB128 numbers: the gap from the end of
// the run before (0 for a chunk's first run, whose start the directory holds), its length
// in bytes, and its line count less one shifted left once with the low bit set when the
// run is not plain. The last run stays uncoded until another begins, so that lines added
// one by one join it for free.
#include "quorvel/core/view/view_runs.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/view/line_list.hpp"

namespace quorvel {
namespace {

// Lines walked from a run's start before the index is asked instead.
constexpr LineCount kWalkedLines = 64;
// Bytes counted directly before the index is asked instead.
constexpr ByteCount kCountedBytes = 256 * 1024;

void put(std::deque<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint64_t get(const std::deque<std::uint8_t>& in, std::uint64_t& pos) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t byte = in[pos++];
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

// Line feeds in [from, to) of the file.
LineCount line_feeds(const ViewFile& file, ByteOffset from, ByteOffset to) {
  if (to <= from) return 0;
  if (to - from <= kCountedBytes) {
    return byte_scan::count_newlines(file.bytes.data() + from, file.bytes.data() + to);
  }
  // Two counts of at most a block each, from the checkpoints before the two ends.
  return line_number_at(file.bytes, file.index, to) - line_number_at(file.bytes, file.index, from);
}

// The run's end inside the map: a file cut under the map keeps the map's length.
ByteOffset mapped_end(const ViewFile& file, const LineRun& run) {
  return std::min<ByteOffset>(run.end, file.bytes.size());
}

}  // namespace

void View::add_run(ByteOffset start, ByteOffset end, LineCount lines, bool plain) {
  if (lines == 0) return;
  lines_ += lines;
  if (has_open_ && open_.end == start) {
    open_.end = end;
    open_.lines += lines;
    open_.plain = open_.plain && plain;
    return;
  }
  if (has_open_) seal();
  open_ = {start, end, lines, lines_ - lines, plain};
  has_open_ = true;
}

void View::seal() {
  if (chunks_.empty() || runs_in_chunk_ == kRunsPerChunk) {
    chunks_.push_back({open_.first, open_.start, stream_.size()});
    runs_in_chunk_ = 0;
    sealed_end_ = open_.start;
  }
  put(stream_, open_.start - sealed_end_);
  put(stream_, open_.end - open_.start);
  put(stream_, ((open_.lines - 1) << 1) | (open_.plain ? 0 : 1));
  ++runs_in_chunk_;
  sealed_end_ = open_.end;
}

void View::append(const View& other) {
  for (Cursor c = Cursor::at_line(other, 0); c.valid(); c.advance()) {
    add_run(c.run().start, c.run().end, c.run().lines, c.run().plain);
  }
}

bool operator==(const View& a, const View& b) {
  if (a.size() != b.size()) return false;
  auto x = View::Cursor::at_line(a, 0), y = View::Cursor::at_line(b, 0);
  for (; x.valid() && y.valid(); x.advance(), y.advance()) {
    const LineRun &r = x.run(), &q = y.run();
    if (r.start != q.start || r.end != q.end || r.lines != q.lines) return false;
  }
  return x.valid() == y.valid();
}

ByteCount View::held_bytes() const {
  return sizeof(View) + stream_.size() + chunks_.size() * sizeof(Chunk);
}

std::uint64_t View::chunk_end(std::size_t chunk) const {
  return chunk + 1 < chunks_.size() ? chunks_[chunk + 1].pos : stream_.size();
}

View::Cursor View::Cursor::at_line(const View& view, LineCount at) {
  Cursor c(view);
  if (at >= view.lines_) return c;
  if (at >= view.open_.first) {
    c.at_open();
    return c;
  }
  const auto chunk =
      std::upper_bound(view.chunks_.begin(), view.chunks_.end(), at,
                       [](LineCount line, const Chunk& k) { return line < k.first; });
  c.enter_chunk(static_cast<std::size_t>(chunk - view.chunks_.begin()) - 1);
  while (c.run_.first + c.run_.lines <= at) c.advance();
  return c;
}

View::Cursor View::Cursor::at_offset(const View& view, ByteOffset offset) {
  Cursor c(view);
  if (!view.has_open_ || offset >= view.open_.end) return c;
  if (offset >= view.sealed_end_ || view.chunks_.empty()) {
    c.at_open();
    return c;
  }
  const auto chunk =
      std::upper_bound(view.chunks_.begin(), view.chunks_.end(), offset,
                       [](ByteOffset value, const Chunk& k) { return value < k.start; });
  c.enter_chunk(chunk == view.chunks_.begin()
                    ? 0
                    : static_cast<std::size_t>(chunk - view.chunks_.begin()) - 1);
  while (c.valid_ && c.run_.end <= offset) c.advance();
  return c;
}

void View::Cursor::enter_chunk(std::size_t chunk) {
  const Chunk& k = view_->chunks_[chunk];
  chunk_ = chunk;
  pos_ = k.pos;
  run_.end = k.start;
  run_.first = k.first;
  run_.lines = 0;
  decode();
}

void View::Cursor::decode() {
  const auto& stream = view_->stream_;
  std::uint64_t pos = pos_;
  const ByteOffset start = run_.end + get(stream, pos);
  const ByteOffset end = start + get(stream, pos);
  const std::uint64_t lines = get(stream, pos);
  run_ = {start, end, (lines >> 1) + 1, run_.first + run_.lines, (lines & 1) == 0};
  next_ = pos;
  valid_ = true;
}

void View::Cursor::at_open() {
  run_ = view_->open_;
  chunk_ = view_->chunks_.size();
  valid_ = true;
}

void View::Cursor::advance() {
  if (!valid_) return;
  if (chunk_ == view_->chunks_.size()) {  // the open run was the last
    valid_ = false;
    return;
  }
  if (next_ < view_->chunk_end(chunk_)) {
    pos_ = next_;
    decode();
  } else if (chunk_ + 1 < view_->chunks_.size()) {
    enter_chunk(chunk_ + 1);
  } else {
    at_open();
  }
}

void View::Cursor::retreat() {
  if (!valid_) return;
  const LineCount first = run_.first;
  if (first == 0) {
    valid_ = false;
    return;
  }
  // Codes are read forwards only: the run before is found from its chunk's first run.
  std::size_t chunk = chunk_;
  if (chunk == view_->chunks_.size() || view_->chunks_[chunk].first == first) --chunk;
  enter_chunk(chunk);
  while (run_.first + run_.lines < first) advance();
}

ByteOffset after_line(Bytes bytes, const LineSpan& span) {
  const ByteOffset end = std::min<ByteOffset>(span.offset + span.length, bytes.size());
  const char* base = bytes.data();
  const char* lf = byte_scan::find_byte(base + end, base + bytes.size(), '\n');
  return static_cast<ByteOffset>(lf - base) + (lf == base + bytes.size() ? 0 : 1);
}

ByteOffset line_start(const ViewFile& file, const LineRun& run, LineCount k) {
  if (k == 0) return run.start;
  const ByteOffset end = mapped_end(file, run);
  if (run.start >= end) return end;
  if (k >= kWalkedLines) {
    const LineNumber first = line_number_at(file.bytes, file.index, run.start);
    return std::clamp<ByteOffset>(file.index.seek(file.bytes, first + k), run.start, end);
  }
  const char* base = file.bytes.data();
  return static_cast<ByteOffset>(
      byte_scan::after_nth_newline(base + run.start, base + end, static_cast<std::size_t>(k)) -
      base);
}

LineSpan span_at(Bytes bytes, ByteOffset offset, ByteOffset end) {
  end = std::min<ByteOffset>(end, bytes.size());
  if (offset >= end) return {std::min<ByteOffset>(offset, end), 0};
  const char* base = bytes.data();
  const char* stop = byte_scan::find_byte(base + offset, base + end, '\n');
  const Bytes text =
      line_text(Bytes(base + offset, static_cast<std::size_t>(stop - base) - offset));
  // A line of 4 GiB or more cannot be described in full; it is cut to what fits.
  return {offset, static_cast<SpanLength>(
                      std::min<std::size_t>(text.size(), std::numeric_limits<SpanLength>::max()))};
}

LineSpan line_at(const View& view, const ViewFile& file, LineCount at) {
  const View::Cursor c = View::Cursor::at_line(view, at);
  const LineRun& run = c.run();
  return span_at(file.bytes, line_start(file, run, at - run.first), run.end);
}

LineCount lines_before(const View& view, const ViewFile& file, ByteOffset offset) {
  const View::Cursor c = View::Cursor::at_offset(view, offset);
  if (!c.valid()) return view.size();
  const LineRun& run = c.run();
  if (offset <= run.start) return run.first;
  // The lines that begin in (start, offset) are those after a line feed in [start, offset - 1).
  const LineCount after = line_feeds(file, run.start, std::min(offset - 1, mapped_end(file, run)));
  return run.first + std::min<LineCount>(1 + after, run.lines);
}

View first_lines(const View& view, const ViewFile& file, LineCount keep) {
  View kept;
  for (View::Cursor c = View::Cursor::at_line(view, 0); c.valid() && kept.size() < keep;
       c.advance()) {
    const LineRun& run = c.run();
    const LineCount take = std::min(run.lines, keep - kept.size());
    const ByteOffset end = take == run.lines ? run.end : line_start(file, run, take);
    kept.add_run(run.start, end, take, run.plain);
  }
  return kept;
}

ViewReader::ViewReader(const View& view, const ViewFile& file, LineCount from)
    : file_(file), cursor_(View::Cursor::at_line(view, from)), at_(from), size_(view.size()) {
  if (done()) return;
  const LineRun& run = cursor_.run();
  pos_ = line_start(file_, run, from - run.first);
  left_ = run.lines - (from - run.first);
  end_ = mapped_end(file_, run);
}

LineSpan ViewReader::next() {
  if (left_ == 0) {
    cursor_.advance();
    const LineRun& run = cursor_.run();
    pos_ = run.start;
    left_ = run.lines;
    end_ = mapped_end(file_, run);
  }
  const LineSpan span = span_at(file_.bytes, pos_, end_);
  // Past its line feed; a file cut under the map may have none left.
  const ByteOffset text_end = span.offset + span.length;
  const char* base = file_.bytes.data();
  pos_ = pos_ >= end_ ? end_
                      : static_cast<ByteOffset>(
                            byte_scan::after_nth_newline(base + text_end, base + end_, 1) - base);
  --left_;
  ++at_;
  return span;
}

}  // namespace quorvel
