// file_source: the open log's decoding as the page shows it. The texts of what decoding a
// log found are in texts.hpp.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// {compression, compressed_mb, encoding, damaged_after_mb, note} of the open file.
CommandResult file_source(AppState& state, const Json& args);

}  // namespace quorvel::app
