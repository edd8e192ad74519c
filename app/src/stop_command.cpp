// stop: sets the stop flag of the change running now (AppState::stop_change), and only
// that. The change itself replies "stopped", leaving the state as it was, or ends as it
// would have if it was past the point where a stop could undo it.
#include "stop_command.hpp"

namespace quorvel::app {

CommandResult stop(AppState& state, const Json&) {
  state.stop_change();
  return CommandResult::success(nullptr);
}

}  // namespace quorvel::app
