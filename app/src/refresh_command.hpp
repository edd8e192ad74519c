// refresh, which takes in the lines appended to the open file, and the watcher that tells
// the page when the open file changed under it (`file-changed` events). The engine's
// watcher is in core/include/quorvel/core/read/file_watch.hpp.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// Maps the open file anew up to its last whole line, extends the index and the stored view
// over what was appended; the file's description followed by `appended_lines` and
// `view_lines`. Fails, changing nothing, when the file was truncated, replaced or deleted.
CommandResult refresh(AppState& state, const Json& args);

// Watches `file`, the open file, on a thread of its own until end_watching: what it sees
// comes as `file-changed` events {state, new_lines (for "grown")} through the state's sink.
// Without a thread to be had the file is simply not watched.
void start_watching(AppState& state, const LoadedFile& file);

// Ends the open file's watcher, if any, and waits for it: nothing it reports comes after.
void end_watching(AppState& state);

}  // namespace quorvel::app
