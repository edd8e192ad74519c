// The commands that narrow the open file to a view and write that view out.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult apply_view(AppState& state, const Json& args);
CommandResult export_view(AppState& state, const Json& args);

}  // namespace quorvel::app
