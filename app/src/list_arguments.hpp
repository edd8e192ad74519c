// Arguments of the commands that address lines of a list by position (find_commands.cpp,
// line_commands.cpp): the scope, flags, find patterns and positions checked against the
// list. Like arguments.hpp, a problem throws ArgumentError with its reply text.
#pragma once

#include <cstdint>
#include <optional>

#include "arguments.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/core/view/line_list.hpp"

namespace quorvel::app {

enum class Scope {
  View,  // the stored view's lines, or every line when none is stored
  File,  // every line of the file, whatever view is stored
};

Scope scope_arg(const Json& args, const char* key);
bool bool_arg(const Json& args, const char* key);

// The find pattern given as the arguments pattern, regex and ignore_case, as an include rule.
RuleIn pattern_args(const Json& args);

// A find pattern given as {pattern, regex, ignore_case} under `key`; none when the key is
// absent or null.
std::optional<RuleIn> optional_pattern_arg(const Json& args, const char* key);

// Refuses a position at or past the end of a list of `size` lines.
void check_position(const char* key, std::uint64_t position, LineCount size);

// The list a command with `scope` reads in `file`.
LineList list_of(const LoadedFile& file, Scope scope);

}  // namespace quorvel::app
