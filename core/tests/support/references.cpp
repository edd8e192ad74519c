// The references of references.hpp.
#include "references.hpp"

#include <algorithm>
#include <limits>

#include "quorvel/core/read/line_index.hpp"

namespace quorvel::test_support {

View view_of(Bytes bytes, const SpanList& spans) {
  View view;
  for (const LineSpan& span : spans) {
    // next is the offset just past the line's terminator. A line is plain when nothing lies
    // between its text and next except one LF, that is, no CR was dropped; a last line without an
    // LF counts as plain too.
    const ByteOffset next = after_line(bytes, span);
    const ByteOffset text_end = span.offset + span.length;
    const bool plain = next == text_end || (next == text_end + 1 && bytes[text_end] == '\n');
    view.add_run(span.offset, next, 1, plain);
  }
  return view;
}

SpanList spans_of(const View& view, const ViewFile& file) {
  SpanList spans;
  // The view is read from offset 0 until done, one span per line.
  for (ViewReader reader(view, file, 0); !reader.done();) spans.push_back(reader.next());
  return spans;
}

void filter_each_line(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out) {
  // Offsets from walk_lines are relative to the buffer and are shifted by base. Lengths are capped
  // at SpanLength's maximum, and returning true walks every line.
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    if (matcher.matches(text)) {
      out.push_back({base + at, static_cast<SpanLength>(std::min<std::size_t>(
                                    text.size(), std::numeric_limits<SpanLength>::max()))});
    }
    return true;
  });
}

}  // namespace quorvel::test_support
