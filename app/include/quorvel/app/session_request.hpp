// One line of a `quorvel-cli session`: the request read from its JSON text, and the reply
// line it gets from the dispatcher (commands.hpp). The session's input and output loop is
// in app/cli/session_loop.cpp; the fuzz target of app/fuzz feeds lines here the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// One line of a session, read: the command it asks for, or the error it gets instead.
struct Request {
  std::optional<Json> id;  // given by the caller, echoed in the reply
  std::string cmd;
  Json args = Json::object();
  std::optional<std::string> refused;  // the reply's error text; no command runs
};

Request read_request(std::string_view line);

// Runs `request` unless it was refused; its reply as one line of JSON, {"ok": VALUE} or
// {"error": TEXT} after its id. A reply that memory cannot hold is "out of memory".
std::string reply_line(const Request& request, AppState& state);

}  // namespace quorvel::app
