// Positions in a list of lines and the places of the file they stand for, by binary
// search: of the checkpoints for file lines, of the view's runs for view lines.
#include "quorvel/core/view/line_list.hpp"

#include <algorithm>

#include "quorvel/core/match/byte_scan.hpp"

namespace quorvel {

LineNumber line_number_at(Bytes bytes, const LineIndex& index, ByteOffset offset) {
  const std::vector<ByteOffset>& checkpoints = index.checkpoints();
  if (checkpoints.empty()) return 0;
  offset = std::min<ByteOffset>(offset, bytes.size());
  const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), offset);
  const auto block = static_cast<std::size_t>(after - checkpoints.begin()) - 1;
  const char* from = bytes.data() + checkpoints[block];
  return block * kLinesPerBlock + byte_scan::count_newlines(from, bytes.data() + offset);
}

LinePlace locate(const LineList& list, ListIndex at) {
  if (!list.view) return {at, list.index.seek(list.bytes, at)};
  const ByteOffset offset = line_at(*list.view, {list.bytes, list.index}, at).offset;
  return {line_number_at(list.bytes, list.index, offset), offset};
}

ListIndex list_index_at(const LineList& list, LineNumber line) {
  if (!list.view) return std::min<LineNumber>(line, list.index.line_count());
  // Past the last line, seek gives the end of the file: after every entry.
  const ByteOffset offset = list.index.seek(list.bytes, line);
  return lines_before(*list.view, {list.bytes, list.index}, offset);
}

ListReader::ListReader(const LineList& list, ListIndex from)
    : list_(list), at_(from), size_(list.size()) {
  if (list.view) {
    view_.emplace(*list.view, ViewFile{list.bytes, list.index}, from);
  } else if (at_ < size_) {
    pos_ = list.index.seek(list.bytes, at_);
  }
}

ListedLine ListReader::next() {
  const Bytes bytes = list_.bytes;
  if (view_) {
    ++at_;
    const LineSpan span = view_->next();
    return {span.offset, bytes.substr(span.offset, span.length)};
  }
  const ByteOffset begin = pos_;
  ByteOffset stop = bytes.size() - (bytes.back() == '\n' ? 1 : 0);
  ByteOffset next = bytes.size();
  if (++at_ < size_) {
    stop = static_cast<ByteOffset>(
        byte_scan::find_byte(bytes.data() + begin, bytes.data() + bytes.size(), '\n') -
        bytes.data());
    // A file truncated under us reads as zeros: the line feeds the index counted may be
    // gone, so never step past the end.
    next = std::min<ByteOffset>(stop + 1, bytes.size());
  }
  pos_ = next;
  return {begin, line_text(bytes.substr(begin, std::max(stop, begin) - begin))};
}

}  // namespace quorvel
