// Literal pieces that every match of a regular expression must contain, found by the
// regex engine's own analysis, and searched for with CaselessLiteralSet: text without
// any of them cannot match, so bulk scans skip it without running the expression.
#pragma once

#include <optional>
#include <string>

#include "match/literal_set_search.hpp"

namespace re2 {
class RE2;
}

namespace quorvel::detail {

// The prefilter of `re` (compiled from its pattern and options), or none when some
// match might contain no literal piece long enough to search for.
std::optional<CaselessLiteralSet> regex_prefilter(const re2::RE2& re);

}  // namespace quorvel::detail
