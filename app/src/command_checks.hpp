// The checks that commands make on their way, each ending the command with its text of
// texts.hpp as a CommandError, which the dispatcher turns into the reply: a file must be
// open, and work that was stopped ends the command having changed nothing.
#pragma once

#include <optional>
#include <variant>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/base/work_control.hpp"

namespace quorvel::app {

// The open file, from the file slot or a change's look at it; without one, the command ends
// with "no file open".
inline const LoadedFile& require_file(const std::optional<LoadedFile>& slot) {
  if (!slot) throw CommandError(kNoFileOpen);
  return *slot;
}

// Ends the command with "stopped" when its engine work ended as Stopped.
template <class... Outcomes>
void end_if_stopped(const std::variant<Outcomes...>& outcome) {
  if (std::holds_alternative<Stopped>(outcome)) throw CommandError(kStoppedText);
}

// Ends the command with "stopped" once its change was told to stop: the last check before
// the change publishes anything.
inline void end_if_stopped(const Change& change) {
  if (change.stopped()) throw CommandError(kStoppedText);
}

}  // namespace quorvel::app
