// The commands that find the nearest line of the list that matches a pattern or states a
// level, and count the lines that match, without changing the view.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult find_line(AppState& state, const Json& args);
CommandResult find_level(AppState& state, const Json& args);
CommandResult count_lines(AppState& state, const Json& args);

}  // namespace quorvel::app
