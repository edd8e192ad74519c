// The block filter: the lines of one buffer of whole lines that pass a Matcher. The first
// include rule that can be searched for is looked for in the whole buffer and only the
// lines its hits fall in are tested; a sole exclude rule is looked for likewise. Used by
// the views (view.hpp), finding lines (line_search.hpp) and the filtered export.
#pragma once

#include <optional>
#include <vector>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/view/view_runs.hpp"

namespace quorvel {

// Lines of `buffer` that pass `matcher`, appended to `out` with offsets shifted by `base`.
void filter_buffer(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out);

// The lines of `buffer` that pass `matcher` as runs of neighbours, appended to `runs` with
// offsets shifted by `base`; a buffer every line of which passes is one run, without a
// walk of its lines. `lines` is how many the buffer holds, when known; `spans` is room for
// the work.
void filter_buffer_runs(Bytes buffer, ByteOffset base, std::optional<LineCount> lines,
                        const Matcher& matcher, SpanList& spans, std::vector<LineRun>& runs);

}  // namespace quorvel
