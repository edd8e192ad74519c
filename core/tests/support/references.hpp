// Slow, plain references of what the engine computes fast, for tests to hold it to: views
// made from and read back as lists of line spans, and a filter that tests every line.
#pragma once

#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/view/view_runs.hpp"

namespace quorvel::test_support {

// The same lines as `spans` (in file order) of the file `bytes`, as a view.
View view_of(Bytes bytes, const SpanList& spans);

// Every line of `view`, as spans.
SpanList spans_of(const View& view, const ViewFile& file);

// The lines of `buffer` that pass `matcher`, each tested on its own, appended to `out` with
// offsets shifted by `base`: what the block filter must find.
void filter_each_line(Bytes buffer, ByteOffset base, const Matcher& matcher, SpanList& out);

}  // namespace quorvel::test_support
