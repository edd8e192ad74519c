// The commands that start and stop the live tail. The follower itself is in
// core/include/quorvel/core/read/tail.hpp; stop_tail, shared with open_file, is in app_state.hpp.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// Stops any running follower, then follows the open file with `rules` on a thread of its
// own, which reports `tail-line` and `tail-error` events through the state's event sink.
// Answers null at once; the rules are compiled by the follower, so a bad one arrives as
// a `tail-error`.
CommandResult tail_start(AppState& state, const Json& args);

// Stops any running follower; null.
CommandResult tail_stop_cmd(AppState& state, const Json& args);

}  // namespace quorvel::app
