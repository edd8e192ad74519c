// The command that tells the log's shape over time: how many lines of the file and of the
// current view fall in each interval of time across the file.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult timeline(AppState& state, const Json& args);

}  // namespace quorvel::app
