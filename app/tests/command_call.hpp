// Calling a command the way the window and `quorvel-cli session` do, for the command
// layer's tests: the reply as {"ok": value} or {"error": text}.
#pragma once

#include <string>
#include <string_view>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "test_files.hpp"

namespace quorvel::app {

inline Json call(AppState& state, std::string_view name, const Json& args = Json::object()) {
  CommandResult result = dispatch(state, name, args);
  return result.ok() ? Json{{"ok", *result.value}} : Json{{"error", result.error}};
}

using test_support::read_all;

}  // namespace quorvel::app
