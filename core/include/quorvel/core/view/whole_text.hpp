// Lines as text in full rather than cut for display (display_line.hpp): one line's detail,
// and runs of lines of a list (line_list.hpp) to copy.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "quorvel/core/view/line_list.hpp"

namespace quorvel {

inline constexpr std::size_t kDetailLimit = 1024 * 1024;  // bytes of decoded text in a detail

struct DetailText {
  std::string text;  // decoded as display text is, cut after kDetailLimit bytes
  bool cut = false;  // true: the text holds less than the whole line
};

// The line's text decoded as display text is, cut at the last character boundary within
// kDetailLimit bytes, nothing appended. Reads at most a few bytes more than that.
DetailText detail_text(Bytes line);

struct CopyLimits {
  LineCount lines = 100'000;           // lines copied at once, at most
  ByteCount bytes = 64 * 1024 * 1024;  // bytes of text copied at once, at most
};

// A copy that would pass a limit; nothing was copied.
struct CopyTooLarge {};

// The lines of `list` from `start`, at most `count`, each decoded as display text is but
// never cut and followed by "\n"; empty when `start` is past the end. Refused when they
// are more lines, or more bytes of text, than `limits` allow; a line that cannot fit is
// refused before it is decoded.
std::variant<std::string, CopyTooLarge> copy_text(const LineList& list, ListIndex start,
                                                  LineCount count, const CopyLimits& limits);

}  // namespace quorvel
