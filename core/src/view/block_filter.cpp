// The block filter (block_filter.hpp): whole buffers of lines searched for a rule's hits,
// the lines they fall in confirmed one by one, and the result kept as runs.
#include "quorvel/core/view/block_filter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/read/line_index.hpp"

namespace quorvel {
namespace {

// A line found in `buffer` (the file's bytes from `base`) as a run of its own.
LineRun run_of(const LineSpan& span, Bytes buffer, ByteOffset base) {
  const LineSpan local{span.offset - base, span.length};
  const ByteOffset next = after_line(buffer, local);
  const ByteOffset text_end = local.offset + local.length;
  const bool plain = next == text_end || (next == text_end + 1 && buffer[text_end] == '\n');
  return {span.offset, base + next, 1, 0, plain};
}

// Appends `run` to `runs`, joined to the last one when it follows it.
void add_run(std::vector<LineRun>& runs, const LineRun& run) {
  if (!runs.empty() && runs.back().end == run.start) {
    runs.back().end = run.end;
    runs.back().lines += run.lines;
    runs.back().plain = runs.back().plain && run.plain;
  } else {
    runs.push_back(run);
  }
}

// All of `buffer`'s `lines` lines (the file's bytes from `base`) as one run.
LineRun whole_run(Bytes buffer, ByteOffset base, LineCount lines) {
  const bool plain = buffer.size() <= std::numeric_limits<SpanLength>::max() &&
                     std::memchr(buffer.data(), '\r', buffer.size()) == nullptr;
  return {base, base + buffer.size(), lines, 0, plain};
}

LineSpan span_of(ByteOffset offset, Bytes text) {
  // A line of 4 GiB or more cannot be described in full; it is cut to what fits.
  const auto length = static_cast<SpanLength>(
      std::min<std::size_t>(text.size(), std::numeric_limits<SpanLength>::max()));
  return {offset, length};
}

const CompiledRule* searchable_include(const Matcher& matcher) {
  for (const auto& rule : matcher.includes()) {
    if (rule.block_searchable()) return &rule;
  }
  return nullptr;
}

// The one rule of an exclude-only matcher, when it can be searched for in a whole buffer.
const CompiledRule* searchable_sole_exclude(const Matcher& matcher) {
  if (!matcher.includes().empty() || matcher.excludes().size() != 1) return nullptr;
  const CompiledRule& rule = matcher.excludes().front();
  return rule.block_searchable() ? &rule : nullptr;
}

// Whether every line of `buffer` passes without a test of each: the include rules, if
// any, match every line (an empty pattern), and there is no exclude rule or a sole one
// with no hit in it.
bool keeps_all(Bytes buffer, const Matcher& matcher) {
  for (const CompiledRule& rule : matcher.includes()) {
    if (!rule.matches_every_line()) return false;
  }
  const auto& excludes = matcher.excludes();
  if (excludes.empty()) return true;
  return excludes.size() == 1 && excludes.front().block_searchable() &&
         excludes.front().find_in(buffer, 0) == CompiledRule::npos;
}

std::size_t offset_in(Bytes buffer, const void* p) {
  return static_cast<std::size_t>(static_cast<const char*>(p) - buffer.data());
}

// Every line passes but those holding a hit of the sole exclude rule: walk all lines and
// test only the ones a hit falls in.
void filter_around_exclusions(Bytes buffer, ByteOffset base, const Matcher& matcher,
                              const CompiledRule& rule, SpanList& out) {
  std::size_t hit = rule.find_in(buffer, 0);
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    const std::size_t after = at + text.size();  // the CR or LF that ends the line, if any
    if (hit > after || hit == CompiledRule::npos) {
      out.push_back(span_of(base + at, text));
      return true;
    }
    if (matcher.matches(text)) out.push_back(span_of(base + at, text));
    const void* lf = std::memchr(buffer.data() + after, '\n', buffer.size() - after);
    if (lf) hit = rule.find_in(buffer, offset_in(buffer, lf) + 1);
    return lf != nullptr;
  });
}

// Tests every line: where no rule can be searched for in the whole buffer.
void filter_each_line(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out) {
  walk_lines(buffer, 0, buffer.size(), [&](ByteOffset at, Bytes text) {
    if (matcher.matches(text)) out.push_back(span_of(base + at, text));
    return true;
  });
}

}  // namespace

void filter_buffer(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out) {
  if (const CompiledRule* exclude = searchable_sole_exclude(matcher)) {
    return filter_around_exclusions(buffer, base, matcher, *exclude, out);
  }
  const CompiledRule* rule = searchable_include(matcher);
  if (!rule) return filter_each_line(buffer, base, matcher, out);
  // Lines without a hit of an include rule cannot pass: jump from hit to hit and test
  // only the lines they fall in.
  const char* data = buffer.data();
  std::size_t pos = 0;  // always the first byte of a line
  while (pos < buffer.size()) {
    const std::size_t hit = rule->find_in(buffer, pos);
    if (hit == CompiledRule::npos) break;
    std::size_t line_start = pos;
    if (hit > pos) {
      const void* lf = memrchr(data + pos, '\n', hit - pos);
      if (lf) line_start = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    }
    const void* lf = std::memchr(data + hit, '\n', buffer.size() - hit);
    const std::size_t line_end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : buffer.size();
    const Bytes text = line_text(buffer.substr(line_start, line_end - line_start));
    if (matcher.matches(text)) out.push_back(span_of(base + line_start, text));
    pos = line_end + 1;
  }
}

void filter_buffer_runs(Bytes buffer, ByteOffset base, std::optional<LineCount> lines,
                        const Matcher& matcher, SpanList& spans, std::vector<LineRun>& runs) {
  if (buffer.empty()) return;
  if (keeps_all(buffer, matcher)) {
    if (!lines) {
      lines = byte_scan::count_newlines(buffer.data(), buffer.data() + buffer.size()) +
              (buffer.back() == '\n' ? 0 : 1);
    }
    return add_run(runs, whole_run(buffer, base, *lines));
  }
  spans.clear();
  filter_buffer(buffer, base, matcher, spans);
  for (const LineSpan& span : spans) add_run(runs, run_of(span, buffer, base));
}

}  // namespace quorvel
