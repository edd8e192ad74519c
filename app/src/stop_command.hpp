// The command that stops the open, filter or export running at the moment it is called.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult stop(AppState& state, const Json& args);

}  // namespace quorvel::app
