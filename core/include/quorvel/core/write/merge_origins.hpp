// Where a merged log's lines came from beyond their part (merge_logs.hpp keeps that, a byte
// a line): each line's own number and byte offset in its part's text. A part's lines keep
// their order in the merge, so a line's number in its part is the count of the merged lines
// of the same part before it, and its offset the sum of their lengths; both are kept at
// every kOriginBlock-th merged line, and the rest read from at most one block of text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

inline constexpr LineCount kOriginBlock = 4096;  // merged lines between two checkpoints

// A merged line's place in its part.
struct LineOrigin {
  std::size_t part = 0;
  LineNumber line = 0;    // in the part's text, from 0
  ByteOffset offset = 0;  // of the line's first byte in the part's text
  friend bool operator==(const LineOrigin&, const LineOrigin&) = default;
};

class MergeOrigins {
 public:
  MergeOrigins() = default;
  explicit MergeOrigins(std::size_t parts) : parts_(parts), taken_(2 * parts, 0) {}

  // Records the next `lines` merged lines, all of `part`, which are `text`, a slice of the
  // part's text from a line's start; `added` is 1 when the merge wrote a line feed after it
  // that the part lacks. Called in the merged text's order.
  void add(std::size_t part, LineCount lines, Bytes text, ByteCount added);

  // The place in its part of line `line` of the merged text `merged`, whose lines' parts are
  // `line_parts`, as add() recorded them. `line` must be one of its lines.
  LineOrigin origin(Bytes merged, std::span<const std::uint8_t> line_parts, LineNumber line) const;

  // Bytes held, for the memory a merge keeps beside its text.
  ByteCount memory() const { return checkpoints_.capacity() * sizeof(std::uint64_t); }

 private:
  // Per checkpoint: the merged offset of its line, then per part the lines and the bytes
  // that part gave before it.
  std::size_t stride() const { return 1 + 2 * parts_; }
  void checkpoint(std::size_t part, LineCount lines_in, ByteCount bytes_in);

  std::size_t parts_ = 0;
  LineCount lines_ = 0;               // merged lines recorded
  ByteOffset merged_ = 0;             // merged bytes recorded
  std::vector<std::uint64_t> taken_;  // per part: lines, then bytes, given so far
  std::vector<std::uint64_t> checkpoints_;
};

}  // namespace quorvel
