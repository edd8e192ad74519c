// What a line is, and the sparse index that reaches any line of a mapped file:
// one checkpoint per 1024 lines. The fast counting kernels are in byte_scan.hpp;
// the map itself is in file_map.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/base/work_control.hpp"

namespace quorvel {

inline constexpr LineCount kLinesPerBlock = 1024;  // distance in lines between checkpoints

// One line of the mapped file, by position. `length` excludes the LF and one trailing CR.
struct LineSpan {
  ByteOffset offset = 0;
  SpanLength length = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

class LineIndex {
 public:
  LineIndex() = default;

  // One sequential pass over `bytes` with the vectorised line-feed search.
  static LineIndex build(Bytes bytes);

  // The same index from the file behind `fd`, read with large ordinary reads of exactly
  // bytes.size() bytes on every core (a fresh map's first touch is slower than read()).
  // Bytes the file no longer holds count as zeros, as they read through a map that
  // survived a truncation. Falls back to `build(bytes)` when the reads fail.
  struct ReadPlan {
    std::size_t chunk_bytes = 1024 * 1024;           // one read(), counted while still in cache
    unsigned threads = 0;                            // 0: one per core
    ByteCount parallel_threshold = 8 * 1024 * 1024;  // below this, threads cost more than they save
  };
  static LineIndex build_from_fd(int fd, Bytes bytes, const ReadPlan& plan);
  static LineIndex build_from_fd(int fd, Bytes bytes) {
    return build_from_fd(fd, bytes, ReadPlan{});
  }
  // The same under `control`: each piece's bytes are counted once it is indexed, in file
  // order (bytes.size() in all, also when the reads fail and the map is scanned instead),
  // and a stop seen between pieces, or at the end, discards the index.
  static std::variant<LineIndex, Stopped> build_from_fd(int fd, Bytes bytes, const ReadPlan& plan,
                                                        const WorkControl& control);

  // The index of `bytes`, a longer mapping of the file this index was built over (its
  // first byte_len() bytes the same): exactly the checkpoints and count that building over
  // all of `bytes` gives, found by reading only the bytes past byte_len(), as build_from_fd
  // reads them. A last line this index ended without a line feed is one line with what
  // follows it. Under `control`, as build_from_fd, counting the bytes past byte_len().
  LineIndex extended(int fd, Bytes bytes, const ReadPlan& plan) const;
  LineIndex extended(int fd, Bytes bytes) const { return extended(fd, bytes, ReadPlan{}); }
  std::variant<LineIndex, Stopped> extended(int fd, Bytes bytes, const ReadPlan& plan,
                                            const WorkControl& control) const;

  LineCount line_count() const { return line_count_; }
  ByteCount byte_len() const { return byte_len_; }
  std::size_t block_count() const { return checkpoints_.size(); }
  const std::vector<ByteOffset>& checkpoints() const { return checkpoints_; }

  // Byte range [start, end) of block b; b must be less than block_count().
  std::pair<ByteOffset, ByteOffset> block_span(std::size_t b) const;
  // Lines of block b; b must be less than block_count().
  LineCount block_lines(std::size_t b) const {
    return std::min<LineCount>(kLinesPerBlock, line_count_ - b * kLinesPerBlock);
  }

  // Offset where line n begins, or byte_len() when n is not less than line_count().
  // `bytes` must be the bytes the index was built over.
  ByteOffset seek(Bytes bytes, LineNumber n) const;

 private:
  friend class LineIndexBuilder;
  std::vector<ByteOffset> checkpoints_;
  ByteCount byte_len_ = 0;
  LineCount line_count_ = 0;
};

// Text of the line that spans [begin, end): without one trailing CR.
inline Bytes line_text(Bytes span) {
  if (!span.empty() && span.back() == '\r') span.remove_suffix(1);
  return span;
}

// Calls visit(offset, text) for every line that begins in [start, end), in file order,
// until visit returns false. start must be a line's first offset; end a line's first
// offset or bytes.size(). A line without a line feed before `end` ends at `end`.
// Texts are views into `bytes`, never copies.
template <class Visit>
void walk_lines(Bytes bytes, ByteOffset start, ByteOffset end, Visit&& visit);

}  // namespace quorvel

#include "quorvel/core/read/detail/walk_lines.hpp"
