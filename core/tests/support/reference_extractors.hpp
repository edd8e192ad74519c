// The line timestamp extractors written as the regular expressions that define them
// (RE2, leftmost-first). Slow; they exist so that the hand-written extractors of
// log_format.hpp and time_layouts.hpp can be tested and benchmarked against them.
#pragma once

#include <optional>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/time/time_layouts.hpp"

namespace quorvel::detail {

std::optional<Timestamp> reference_iso_timestamp(Bytes text);
std::optional<Timestamp> reference_access_log_timestamp(Bytes line);
std::optional<Timestamp> reference_syslog_timestamp(Bytes line);
std::optional<Timestamp> reference_layout_timestamp(TimeLayout layout, const YearContext& year,
                                                    Bytes line);

}  // namespace quorvel::detail
