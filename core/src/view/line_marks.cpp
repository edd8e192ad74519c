// Marking matches: byte spans from the compiled rules, then one walk of the decoding
// (decode_step) over the shown part of the line that gives each byte its UTF-16 position.
#include "quorvel/core/view/line_marks.hpp"

#include <algorithm>

#include "quorvel/core/text/display_line.hpp"

namespace quorvel {

void LineMarker::add_matches(const Matcher* matcher, MarkKind kind, Bytes line) {
  if (!matcher) return;
  // The display text holds at most kDisplayLimit bytes of the line: no match starting
  // later is shown.
  const std::size_t end = std::min(line.size(), kDisplayLimit + kMarkLookahead);
  for (const CompiledRule& rule : matcher->includes()) {
    for (std::size_t from = 0; from < kDisplayLimit && from <= end;) {
      const CompiledRule::Match match = rule.find_match(line, from, end);
      if (match.start >= kDisplayLimit) break;  // none, or not shown
      if (match.stop > match.start) {
        spans_.push_back({match.start, match.stop, kind});
        from = match.stop;
      } else {
        from = match.start + 1;
      }
    }
  }
}

const std::vector<Mark>& LineMarker::mark(Bytes line) {
  spans_.clear();
  marks_.clear();
  add_matches(rules_, MarkKind::Rule, line);
  add_matches(find_, MarkKind::Find, line);
  if (spans_.empty()) return marks_;

  // The same steps and the same cut as display_line; ASCII, the common case, inline.
  const std::size_t most = std::min(line.size(), kDisplayLimit);
  unit_start_.resize(most);
  unit_end_.resize(most);
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t shown = 0;    // bytes of the line in the display text
  std::size_t written = 0;  // bytes of display text
  std::uint32_t units = 0;
  while (shown < line.size()) {
    if (bytes[shown] < 0x80) {
      if (written == kDisplayLimit) break;
      unit_start_[shown] = units;
      unit_end_[shown] = ++units;
      ++written;
      ++shown;
      continue;
    }
    const DecodeStep step = decode_step(line.substr(shown));
    const std::size_t piece = step.replaced ? 3 : step.bytes;
    if (written + piece > kDisplayLimit) break;
    const std::uint32_t next = units + (!step.replaced && step.bytes == 4 ? 2 : 1);
    std::fill_n(unit_start_.begin() + static_cast<std::ptrdiff_t>(shown), step.bytes, units);
    std::fill_n(unit_end_.begin() + static_cast<std::ptrdiff_t>(shown), step.bytes, next);
    units = next;
    written += piece;
    shown += step.bytes;
  }
  for (const ByteSpan& span : spans_) {
    if (span.start >= shown) continue;
    const std::size_t last = std::min(span.stop, shown) - 1;
    marks_.push_back({unit_start_[span.start], unit_end_[last], span.kind});
  }
  std::sort(marks_.begin(), marks_.end());
  return marks_;
}

}  // namespace quorvel
