// The checkpoints of merge_origins.hpp, written as the merge takes its records, and the walk
// over one block of merged text that finds a line's place from the checkpoint before it.
#include "quorvel/core/write/merge_origins.hpp"

#include <cstring>

namespace quorvel {
namespace {

// The offset just past the line that starts at `at` in `text`.
ByteOffset line_end(Bytes text, ByteOffset at) {
  const auto* lf = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
  return lf ? static_cast<ByteOffset>(lf - text.data()) + 1 : text.size();
}

}  // namespace

void MergeOrigins::add(std::size_t part, LineCount lines, Bytes text, ByteCount added) {
  // The first checkpoint at or after the next merged line, and those after it among the
  // record's lines, each found by walking the record to its line.
  LineNumber next = (lines_ + kOriginBlock - 1) / kOriginBlock * kOriginBlock;
  LineCount walked = 0;
  ByteOffset at = 0;
  for (; next < lines_ + lines; next += kOriginBlock) {
    for (; lines_ + walked < next; ++walked) at = line_end(text, at);
    checkpoint(part, walked, at);
  }
  taken_[2 * part] += lines;
  taken_[2 * part + 1] += text.size();
  lines_ += lines;
  merged_ += text.size() + added;
}

void MergeOrigins::checkpoint(std::size_t part, LineCount lines_in, ByteCount bytes_in) {
  checkpoints_.push_back(merged_ + bytes_in);
  for (std::size_t p = 0; p < parts_; ++p) {
    checkpoints_.push_back(taken_[2 * p] + (p == part ? lines_in : 0));
  }
  for (std::size_t p = 0; p < parts_; ++p) {
    checkpoints_.push_back(taken_[2 * p + 1] + (p == part ? bytes_in : 0));
  }
}

LineOrigin MergeOrigins::origin(Bytes merged, std::span<const std::uint8_t> line_parts,
                                LineNumber line) const {
  const LineNumber first = line / kOriginBlock * kOriginBlock;
  const std::uint64_t* mark = checkpoints_.data() + (line / kOriginBlock) * stride();
  LineOrigin found;
  found.part = line_parts[line];
  found.line = mark[1 + found.part];
  found.offset = mark[1 + parts_ + found.part];
  // The part's lines between the checkpoint and this one: a part's line in the merged text
  // is as long as in its own, but for a line feed added after its last line.
  ByteOffset at = mark[0];
  for (LineNumber n = first; n < line; ++n) {
    const ByteOffset end = line_end(merged, at);
    if (line_parts[n] == found.part) {
      ++found.line;
      found.offset += end - at;
    }
    at = end;
  }
  return found;
}

}  // namespace quorvel
