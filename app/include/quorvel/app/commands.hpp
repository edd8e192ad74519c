// The command layer's one entry point: a command name and one JSON object of named
// arguments in, a JSON value or an error text out. The window shell, quorvel-cli and
// the tests all call this same dispatcher. Application state is in app_state.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::app {

using Json = nlohmann::ordered_json;  // keeps keys in the order the replies promise

class AppState;

// Either a value or an error text, never both.
struct CommandResult {
  std::optional<Json> value;
  std::string error;
  // The state's version (AppState::version) once the command was done: at least that of
  // the state it read, and for a command that changed the state, that of its change.
  std::uint64_t version = 0;

  bool ok() const { return value.has_value(); }
  static CommandResult success(Json v) { return {std::move(v), {}, 0}; }
  static CommandResult failure(std::string text) { return {std::nullopt, std::move(text), 0}; }
};

// A command that ends having changed nothing, with the reply's error text: thrown from its
// body (an argument missing, no file open, its work stopped), turned into that reply by
// `dispatch` (texts.hpp words every such text).
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs command `name` with `args` (a JSON object) against `state`. Unknown names and
// missing or mistyped arguments are refused with a text naming the problem; the command
// body then does not run.
CommandResult dispatch(AppState& state, std::string_view name, const Json& args);

// The names `dispatch` knows.
std::vector<std::string> command_names();

// The commands that only read the state: callers may run them beside others. Every other
// command changes the state, and callers that want results in call order run those one at
// a time.
std::vector<std::string> read_commands();

// The commands that act at once on whatever runs (`stop`): their bodies only set a flag and
// never wait, and they neither read nor change what the replies of others tell, so callers
// run them as soon as they are called, ahead of the changes waiting their turn and beside
// the one that runs.
std::vector<std::string> immediate_commands();

}  // namespace quorvel::app
