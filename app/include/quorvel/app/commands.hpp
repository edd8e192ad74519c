// The command layer's one entry point: a command name and one JSON object of named
// arguments in, a JSON value or an error text out. The window shell, quorvel-cli and
// the tests all call this same dispatcher. Application state is in app_state.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::app {

using Json = nlohmann::ordered_json;  // keeps keys in the order the replies promise

class AppState;

// Either a value or an error text, never both.
struct CommandResult {
  std::optional<Json> value;
  std::string error;

  bool ok() const { return value.has_value(); }
  static CommandResult success(Json v) { return {std::move(v), {}}; }
  static CommandResult failure(std::string text) { return {std::nullopt, std::move(text)}; }
};

// Runs command `name` with `args` (a JSON object) against `state`. Unknown names and
// missing or mistyped arguments are refused with a text naming the problem; the command
// body then does not run.
CommandResult dispatch(AppState& state, std::string_view name, const Json& args);

}  // namespace quorvel::app
