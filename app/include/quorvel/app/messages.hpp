// User-facing texts that more than one front end needs (the dispatcher's commands and
// quorvel-cli's direct export to standard output).
#pragma once

#include <string>

#include "quorvel/core/write/export.hpp"

namespace quorvel::app {

inline constexpr const char* kWholeFileExport =
    "apply a filter or time range first \u2014 exporting the whole unfiltered file would just "
    "be a copy";

// The reply of a command whose work or answer did not fit in memory.
inline constexpr const char* kOutOfMemory = "out of memory";

// The text of a failed export.
std::string export_error_text(const ExportError& error);

}  // namespace quorvel::app
