// The dispatcher: the table of commands and the one place where a command that ends early
// (CommandError: an argument refused, no file open, its work stopped) gets its reply.
#include "quorvel/app/commands.hpp"

#include <array>
#include <new>
#include <utility>

#include "file_commands.hpp"
#include "find_commands.hpp"
#include "line_commands.hpp"
#include "memory_reserve.hpp"
#include "merge_command.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "refresh_command.hpp"
#include "source_commands.hpp"
#include "stop_command.hpp"
#include "tail_commands.hpp"
#include "time_format_commands.hpp"
#include "timeline_command.hpp"
#include "view_commands.hpp"

namespace quorvel::app {
namespace {

using Handler = CommandResult (*)(AppState&, const Json&);

constexpr std::array<std::pair<std::string_view, Handler>, 25> kCommands{{
    {"open_file", open_file},
    {"fetch_lines", fetch_lines},
    {"apply_view", apply_view},
    {"export_view", export_view},
    {"tail_start", tail_start},
    {"tail_stop_cmd", tail_stop_cmd},
    {"find_line", find_line},
    {"find_level", find_level},
    {"count_lines", count_lines},
    {"fetch_file_lines", fetch_file_lines},
    {"locate", locate},
    {"view_index_at", view_index_at},
    {"line_at_time", line_at_time},
    {"line_detail", line_detail},
    {"line_marks", line_marks},
    {"copy_lines", copy_lines},
    {"stop", stop},
    {"timeline", timeline},
    {"refresh", refresh},
    {"suggest_time_format", suggest_time_format},
    {"set_time_format", set_time_format},
    {"time_formats", time_formats},
    {"file_source", file_source},
    {"open_files", open_files},
    {"line_numbers", line_numbers},
}};

// The commands that only read the state. Every other one changes it, or acts on it where
// the order of calls matters (an export writes the view of its moment).
constexpr std::array<std::string_view, 16> kReads{
    "fetch_lines",         "count_lines", "find_line",     "find_level",
    "fetch_file_lines",    "locate",      "view_index_at", "line_at_time",
    "line_detail",         "line_marks",  "copy_lines",    "timeline",
    "suggest_time_format", "file_source", "line_numbers",  "time_formats",
};

// The commands that act at once, beside a running change (see immediate_commands).
constexpr std::array<std::string_view, 1> kImmediates{"stop"};

CommandResult run(AppState& state, std::string_view name, Handler handler, const Json& args) {
  if (!args.is_object()) {
    return CommandResult::failure(invalid_arguments_text(name, kExpectedObject));
  }
  keep_memory_reserve();
  try {
    refuse_repeated_keys(args);
    return handler(state, args);
  } catch (const CommandError& error) {
    return CommandResult::failure(error.what());
  } catch (const std::bad_alloc&) {
    // What the command held is released by now, with the room the reserve gave back.
    return CommandResult::failure(kOutOfMemory);
  }
}

}  // namespace

CommandResult dispatch(AppState& state, std::string_view name, const Json& args) {
  for (const auto& [command, handler] : kCommands) {
    if (command != name) continue;
    CommandResult result = run(state, name, handler, args);
    result.version = state.version();
    return result;
  }
  return CommandResult::failure(unknown_command_text(name));
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& command : kCommands) names.emplace_back(command.first);
  return names;
}

std::vector<std::string> read_commands() {
  return {kReads.begin(), kReads.end()};
}

std::vector<std::string> immediate_commands() {
  return {kImmediates.begin(), kImmediates.end()};
}

}  // namespace quorvel::app
