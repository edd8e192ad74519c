// The commands that narrow the open file to a view and write that view out.
#pragma once

#include <string>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/core/view/view.hpp"

namespace quorvel::app {

CommandResult apply_view(AppState& state, const Json& args);
CommandResult export_view(AppState& state, const Json& args);

// The text of a view refused for memory, with what it needed and what there was when both
// are known.
std::string view_memory_text(const ViewMemoryError& error);

}  // namespace quorvel::app
