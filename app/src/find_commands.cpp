// find_line, find_level and count_lines: arguments read and the pattern compiled first, then one
// search of the list (line_search.hpp) under the file slot's shared lock.
#include "find_commands.hpp"

#include <string>

#include "command_checks.hpp"
#include "list_arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/view/line_search.hpp"

namespace quorvel::app {
namespace {

// A true `backward` searches toward the start of the list; anything else searches forward.
Direction direction_arg(const Json& args) {
  return bool_arg(args, "backward") ? Direction::Backward : Direction::Forward;
}

// Only two choices are offered, so index 0 is "error" and any other accepted choice is "warning".
LineLevel level_arg(const Json& args, const char* key) {
  return choice_arg(args, key, {"error", "warning"}) == 0 ? LineLevel::Error : LineLevel::Warning;
}

// The list position of the line found, or null when the search found none.
Json index_or_null(const LineSearch& search) {
  return search.found ? Json(*search.found) : Json(nullptr);
}

}  // namespace

CommandResult find_line(AppState& state, const Json& args) {
  // Every argument is read and the pattern compiled before the file slot is taken: a bad argument
  // throws ArgumentError, while a pattern that does not compile comes back as a failure reply.
  const RuleIn rule = pattern_args(args);
  const std::uint64_t from = u64_arg(args, "from");
  const Direction direction = direction_arg(args);
  const Scope scope = scope_arg(args, "scope");
  auto compiled = Matcher::compile({rule});
  if (auto* error = std::get_if<std::string>(&compiled)) return CommandResult::failure(*error);

  // The slot is held to the end, since the list reads the file's mapped bytes during the search.
  auto slot = state.file();
  const LineList list = list_of(require_file(*slot), scope);
  // `from` must lie inside the list, so an empty list refuses every `from`.
  check_position("from", from, list.size());
  return CommandResult::success(index_or_null(
      quorvel::find_line(list, std::get<Matcher>(compiled), from, direction, nullptr)));
}

CommandResult find_level(AppState& state, const Json& args) {
  LevelTest test;
  test.least = level_arg(args, "level");
  // Optional: that level alone, rather than it or more severe.
  test.exact = args.contains("exact") && bool_arg(args, "exact");
  const std::uint64_t from = u64_arg(args, "from");
  const Direction direction = direction_arg(args);
  const Scope scope = scope_arg(args, "scope");

  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  const LineList list = list_of(file, scope);
  check_position("from", from, list.size());
  // The level field is read from the file only once the slot is held.
  test.field = file.levels;
  return CommandResult::success(
      index_or_null(quorvel::find_level(list, test, from, direction, nullptr)));
}

CommandResult count_lines(AppState& state, const Json& args) {
  const RuleIn rule = pattern_args(args);
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint64_t end = u64_arg(args, "end");
  const Scope scope = scope_arg(args, "scope");
  // `start` equal to `end` is allowed and counts zero lines.
  if (start > end) throw ArgumentError(invalid_argument_text("start", "after `end`"));
  auto compiled = Matcher::compile({rule});
  if (auto* error = std::get_if<std::string>(&compiled)) return CommandResult::failure(*error);

  auto slot = state.file();
  const LineList list = list_of(require_file(*slot), scope);
  // `end` is exclusive, so it may equal the list's size: with 10 lines, `end` 10 passes and `end`
  // 11 is refused. Together with the check above, this also keeps `start` in range.
  if (end > list.size()) check_position("end", end, list.size());
  return CommandResult::success(
      quorvel::count_lines(list, std::get<Matcher>(compiled), start, end, nullptr).count);
}

}  // namespace quorvel::app
