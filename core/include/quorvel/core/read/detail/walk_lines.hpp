// Inline body of walk_lines: it sits on every scan's hot path, so the visitor is
// inlined into it rather than called through a function pointer.
#pragma once

#include <cstring>

namespace quorvel {

template <class Visit>
void walk_lines(Bytes bytes, ByteOffset start, ByteOffset end, Visit&& visit) {
  const char* base = bytes.data();
  ByteOffset pos = start;
  while (pos < end) {
    const void* lf = std::memchr(base + pos, '\n', end - pos);
    ByteOffset stop = lf ? static_cast<ByteOffset>(static_cast<const char*>(lf) - base) : end;
    Bytes text = line_text(Bytes(base + pos, stop - pos));
    if (!visit(pos, text)) return;
    pos = lf ? stop + 1 : end;
  }
}

}  // namespace quorvel
