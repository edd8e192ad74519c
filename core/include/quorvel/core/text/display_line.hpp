// The text the user sees for one line's raw bytes: lossy UTF-8, cut after 2000 bytes.
#pragma once

#include <cstddef>
#include <string>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

inline constexpr std::size_t kDisplayLimit = 2000;  // bytes of decoded text shown per line

// Each maximal ill-formed UTF-8 subsequence becomes U+FFFD; text longer than
// 2000 bytes is cut at a character boundary and "…" appended. Reads at most a
// few bytes past the cut, however long the line.
std::string display_line(Bytes line);

// Same, appended to `out` (saves an allocation per line in bulk replies).
void append_display_line(std::string& out, Bytes line);

// One step of that decoding at the start of `text` (not empty): how many bytes it takes,
// and whether they are a well-formed character, kept as it is, or a maximal ill-formed
// subsequence, shown as one U+FFFD. For code that maps offsets in a line to positions in
// its display text.
struct DecodeStep {
  std::size_t bytes = 1;  // 1 to 4
  bool replaced = false;  // true: shown as U+FFFD (three bytes of display text)
};
DecodeStep decode_step(Bytes text);

// The same decoding without the cut: for short texts such as file names. Valid UTF-8
// comes back unchanged.
std::string decode_lossy(Bytes text);

}  // namespace quorvel
