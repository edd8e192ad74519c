// suggest_time_format and set_time_format: which further time layout fits an open file
// whose format was not detected, and reading its lines with a chosen one.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// {name, label, example_line, example_utc} of the layout that reads the open file's
// sample best, or null when the file's format was detected, a layout is set, or none fits.
CommandResult suggest_time_format(AppState& state, const Json& args);

// Reads the open file's lines with the layout `name` (null: the detected format again) and
// answers the file's description as open_file does.
CommandResult set_time_format(AppState& state, const Json& args);

}  // namespace quorvel::app
