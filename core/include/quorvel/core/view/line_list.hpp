// The list of lines that commands address by position: the stored view's lines, or every
// line of the file. Reading its lines in order, and turning positions in it into places in
// the file and back. The index is in line_index.hpp; computing views, in view.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/view/view_runs.hpp"

namespace quorvel {

using ListIndex = std::uint64_t;  // a line's position in a LineList, from 0

struct LineList {
  Bytes bytes;                 // the mapped file
  const LineIndex& index;      // built over `bytes`
  const View* view = nullptr;  // the stored view's lines; null: every line of the file
  int fd = -1;                 // the descriptor bulk scans read through; -1: the map itself

  LineCount size() const { return view ? view->size() : index.line_count(); }
};

// Where a line lies in the file.
struct LinePlace {
  LineNumber line = 0;
  ByteOffset offset = 0;  // of its first byte
  friend bool operator==(const LinePlace&, const LinePlace&) = default;
};

// Number of the line that begins at `offset`, which must be a line's first byte or
// bytes.size(): from the checkpoint before it, at most 1023 line feeds are counted.
LineNumber line_number_at(Bytes bytes, const LineIndex& index, ByteOffset offset);

// Where list line `at` (less than list.size()) lies.
LinePlace locate(const LineList& list, ListIndex at);

// Position of the first list line that is file line `line` or comes after it;
// list.size() when there is none.
ListIndex list_index_at(const LineList& list, LineNumber line);

// One line of a list: where it starts, and its text (terminator removed) as a view into
// the map.
struct ListedLine {
  ByteOffset offset = 0;
  Bytes text;
};

// Reads the lines of a list in order from a position. Over the whole file the last line
// runs to the end of the map without a search for its end, so a single line of hundreds
// of megabytes costs no more than a short one; and a file truncated under the map reads
// as zeros without the walk ever stepping past the map's end.
class ListReader {
 public:
  ListReader(const LineList& list, ListIndex from);

  bool done() const { return at_ >= size_; }
  ListIndex position() const { return at_; }

  // The line at position(), then moves past it. done() must be false.
  ListedLine next();

 private:
  const LineList& list_;
  ListIndex at_;
  LineCount size_;
  ByteOffset pos_ = 0;  // whole file: where line at_ begins
  std::optional<ViewReader> view_;
};

}  // namespace quorvel
