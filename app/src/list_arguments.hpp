// Arguments of the commands that address lines of a list by position (find_commands.cpp,
// line_commands.cpp): the scope that picks the list, and positions checked against it. Like
// the readers of quorvel/app/arguments.hpp, a problem throws ArgumentError with its text.
#pragma once

#include <cstdint>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/core/view/line_list.hpp"

namespace quorvel::app {

enum class Scope {
  View,  // the stored view's lines, or every line when none is stored
  File,  // every line of the file, whatever view is stored
};

// "view" or "file".
Scope scope_arg(const Json& args, const char* key);

// Refuses a position at or past the end of a list of `size` lines.
void check_position(const char* key, std::uint64_t position, LineCount size);

// The list a command with `scope` reads in `file`.
LineList list_of(const LoadedFile& file, Scope scope);

}  // namespace quorvel::app
