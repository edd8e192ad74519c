// The commands that read lines of the list by position: the whole file's lines whatever
// view is stored, a line's place in the file and back, the line stamped at a time, a
// line's full text, the marks of rules and a find pattern, lines to copy, and the file line
// numbers of the view's lines.
#pragma once

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/core/view/line_list.hpp"

namespace quorvel::app {

CommandResult fetch_file_lines(AppState& state, const Json& args);
CommandResult locate(AppState& state, const Json& args);
CommandResult view_index_at(AppState& state, const Json& args);
CommandResult line_at_time(AppState& state, const Json& args);
CommandResult line_detail(AppState& state, const Json& args);
CommandResult line_marks(AppState& state, const Json& args);
CommandResult copy_lines(AppState& state, const Json& args);
// The file line numbers of the current view's lines, as fetch_lines gives their texts.
CommandResult line_numbers(AppState& state, const Json& args);

// The display text of the lines of `list` from `start`, at most `count`: fetch_lines' reply.
// None when `start` is at or past the end. Refused when that is more than one reply holds.
CommandResult display_lines(const LineList& list, std::uint64_t start, std::uint64_t count);

}  // namespace quorvel::app
