// How a stored view holds its lines: as runs of lines that follow one another in the file,
// each run its first and last byte and how many lines it holds, coded as differences in a
// few bytes and found through a directory entry per 32 runs. A view of every line is one
// run; scattered lines cost a few bytes each. A line inside a run is found from the file
// itself: by walking its line feeds, or, far into a long run, through the line index.
// Computing views is in view.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/read/line_index.hpp"

namespace quorvel {

// Lines that follow one another in the file.
struct LineRun {
  ByteOffset start = 0;  // first byte of the first line
  ByteOffset end = 0;    // just past the last line's LF; the file's end for a last line without
  LineCount lines = 0;
  LineCount first = 0;  // position in the view of the first line
  // Every line ends with a bare LF (the last may end with the file instead) and is shorter
  // than a span can describe, so the run's bytes read exactly as its lines with an LF each.
  bool plain = true;
  friend bool operator==(const LineRun&, const LineRun&) = default;
};

class View {
 public:
  LineCount size() const { return lines_; }
  bool empty() const { return lines_ == 0; }

  // Adds `lines` lines held by [start, end) after those already added (start at or past
  // end()). Joined to the last run when it begins where that one ends.
  void add_run(ByteOffset start, ByteOffset end, LineCount lines, bool plain);
  // Adds every line of `other`, which all come after those already added.
  void append(const View& other);
  // Just past the last line; 0 when empty.
  ByteOffset end() const { return has_open_ ? open_.end : 0; }
  // Memory the view holds.
  ByteCount held_bytes() const;
  // The same lines: the runs are the same, since neighbours always join. Whether a run is
  // plain is not compared: a run cut short may be plain where the whole was not.
  friend bool operator==(const View& a, const View& b);

  // Walks the runs from one to the next, or back.
  class Cursor {
   public:
    // At the run holding line `at` (less than view.size()).
    static Cursor at_line(const View& view, LineCount at);
    // At the first run that ends after `offset`; past the end when there is none.
    static Cursor at_offset(const View& view, ByteOffset offset);
    bool valid() const { return valid_; }
    const LineRun& run() const { return run_; }
    void advance();
    // To the run before; invalid when this was the first.
    void retreat();

   private:
    explicit Cursor(const View& view) : view_(&view) {}
    void enter_chunk(std::size_t chunk);  // at its first run
    void decode();                        // the run at pos_
    void at_open();

    const View* view_;
    LineRun run_;
    bool valid_ = false;
    std::size_t chunk_ = 0;
    std::uint64_t pos_ = 0;   // of the run's code in the stream
    std::uint64_t next_ = 0;  // just past it
  };

 private:
  struct Chunk {
    LineCount first = 0;    // of its first run
    ByteOffset start = 0;   // of its first run
    std::uint64_t pos = 0;  // of its first run's code in the stream
  };
  static constexpr std::size_t kRunsPerChunk = 32;

  void seal();  // codes the open run into the stream
  std::uint64_t chunk_end(std::size_t chunk) const;

  // Segmented, so that growing never copies what is held: the peak while a view is built
  // stays next to its size.
  std::deque<std::uint8_t> stream_;
  std::deque<Chunk> chunks_;
  std::size_t runs_in_chunk_ = 0;
  ByteOffset sealed_end_ = 0;  // end of the last run in the stream
  LineRun open_;               // the last run, still growing
  bool has_open_ = false;
  LineCount lines_ = 0;
};

// A list of line spans, for the few lines a search turns up and for tests.
using SpanList = std::vector<LineSpan>;

// Where the line after `span` begins: past the first LF from the end of its text, or where
// the file ends when none follows.
ByteOffset after_line(Bytes bytes, const LineSpan& span);

// Reading a view's lines needs the file they were found in and its index.
struct ViewFile {
  Bytes bytes;
  const LineIndex& index;
};

// Where line `k` of `run` begins.
ByteOffset line_start(const ViewFile& file, const LineRun& run, LineCount k);
// The line of `run` that begins at `offset` and ends before `end`: its text without the
// line feed and one CR, cut to what a span can describe.
LineSpan span_at(Bytes bytes, ByteOffset offset, ByteOffset end);
// Calls visit(span) for each line of `run`, in order, until it returns false. Reads only
// the run's bytes (those inside the map), so a file cut under the map cannot lead it out.
template <class Visit>
void walk_run(Bytes bytes, const LineRun& run, Visit&& visit) {
  const ByteOffset end = std::min<ByteOffset>(run.end, bytes.size());
  ByteOffset at = run.start;
  for (LineCount k = 0; k < run.lines; ++k) {
    const LineSpan span = span_at(bytes, at, end);
    if (!visit(span)) return;
    at = after_line(bytes.substr(0, end), span);
  }
}

// Line `at` (less than view.size()) of `view`.
LineSpan line_at(const View& view, const ViewFile& file, LineCount at);
// How many lines of `view` begin before `offset`.
LineCount lines_before(const View& view, const ViewFile& file, ByteOffset offset);
// The first `keep` lines of `view`.
View first_lines(const View& view, const ViewFile& file, LineCount keep);

// Reads a view's lines in order from a position.
class ViewReader {
 public:
  ViewReader(const View& view, const ViewFile& file, LineCount from);
  bool done() const { return at_ >= size_; }
  LineCount position() const { return at_; }
  // The line at position(), then moves past it. done() must be false.
  LineSpan next();

 private:
  ViewFile file_;
  View::Cursor cursor_;
  LineCount at_;
  LineCount size_;
  ByteOffset pos_ = 0;  // where line at_ begins
  LineCount left_ = 0;  // lines of the run from at_ on
  ByteOffset end_ = 0;  // of the run, inside the map
};

}  // namespace quorvel
