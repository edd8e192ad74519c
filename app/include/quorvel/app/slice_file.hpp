// A slice of a file that is not kept open, for quorvel-cli slice with rules and no time
// range: what open_file, apply_view and export_view would do together, with the file read
// once (no index, no view held).
#pragma once

#include <string>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// Writes the lines of the file at `path` (decoded first when compressed or UTF-16, as
// open_file does) that pass `rules` (apply_view's `rules` argument, one rule or more) to
// the file `out` as export_view would, or to the open `fd` as it is when `out` is empty.
// The reply is apply_view's for that view, `elapsed_ms` covering the writing too; the
// error is the text of the first of the three commands that would have failed.
CommandResult slice_file(const std::string& path, const Json& rules, const std::string& out,
                         int fd);

}  // namespace quorvel::app
