// Reading the From/To texts of a time range as UTC bounds. How bounds select lines
// is in view.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// YYYY-MM-DD[( |T)HH:MM[:SS]] with optional trailing Z, read as UTC; none when refused.
std::optional<Timestamp> parse_bound(std::string_view text);

// "<label> must be YYYY-MM-DD[ HH:MM[:SS]]".
std::string bound_error(std::string_view label);

// True when `text` is empty or only white space (any Unicode white space).
bool is_blank(std::string_view text);

}  // namespace quorvel
