// open_files: several logs opened as one, merged by time.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// `paths` (one or more): one file opens as open_file opens it; several are read (decoded
// when compressed or UTF-16), refused when one has no timestamps, merged by time into one
// log and published as the open file, with FileMeta's `path` the first of them. Two paths
// to the same file count once.
CommandResult open_files(AppState& state, const Json& args);

}  // namespace quorvel::app
