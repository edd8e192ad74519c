// Detail and copy texts: decode_lossy over as much of each line as the limits let through.
#include "quorvel/core/view/whole_text.hpp"

#include <algorithm>

#include "quorvel/core/text/display_line.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kLongestSequence = 4;  // bytes of one UTF-8 character, at most

}  // namespace

DetailText detail_text(Bytes line) {
  // Decoded text is never shorter than the bytes it comes from, so the characters kept all
  // start within the first kDetailLimit bytes, and the bytes after them that the decoding
  // looks at are there too.
  const Bytes head = line.substr(0, kDetailLimit + kLongestSequence - 1);
  DetailText detail{decode_lossy(head), head.size() < line.size()};
  if (detail.text.size() > kDetailLimit) {
    std::size_t end = kDetailLimit;
    while (end > 0 && (static_cast<unsigned char>(detail.text[end]) & 0xC0) == 0x80) --end;
    detail.text.resize(end);
    detail.cut = true;
  }
  return detail;
}

std::variant<std::string, CopyTooLarge> copy_text(const LineList& list, ListIndex start,
                                                  LineCount count, const CopyLimits& limits) {
  const LineCount size = list.size();
  if (start >= size) return std::string();
  count = std::min(count, size - start);
  if (count > limits.lines) return CopyTooLarge{};
  std::string text;
  ListReader reader(list, start);
  for (LineCount i = 0; i < count; ++i) {
    const ListedLine line = reader.next();
    // Decoding never shortens: a line whose bytes do not fit is refused undecoded.
    if (text.size() + line.text.size() + 1 > limits.bytes) return CopyTooLarge{};
    text += decode_lossy(line.text);
    text += '\n';
    if (text.size() > limits.bytes) return CopyTooLarge{};
  }
  return text;
}

}  // namespace quorvel
