// suggest_time_format, time_formats and set_time_format: which further time layout fits an
// open file whose format was not detected, what each layout makes of it, and reading its
// lines with a chosen one.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// {name, label, example_line, example_utc} of the layout that reads the open file's
// sample best, or null when the file's format was detected, a layout is set, or none fits.
CommandResult suggest_time_format(AppState& state, const Json& args);

// {sampled, in_use, layouts: [{name, label, reads, clocks, first_line, first_utc}]}: every
// layout, best first as the suggestion ranks them, with how many of the open file's first
// `sampled` non-empty lines it reads (`clocks` of them with a time of day) and the first of
// them (null when none); `in_use` names the layout set, or is null.
CommandResult time_formats(AppState& state, const Json& args);

// Reads the open file's lines with the layout `name` (null: the detected format again) and
// answers the file's description as open_file does.
CommandResult set_time_format(AppState& state, const Json& args);

}  // namespace quorvel::app
