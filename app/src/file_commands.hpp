// The commands that open a file and read its lines.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult open_file(AppState& state, const Json& args);
CommandResult fetch_lines(AppState& state, const Json& args);

}  // namespace quorvel::app
