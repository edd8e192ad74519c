// Reading a session's request line and writing its reply line (see session_request.hpp).
#include "quorvel/app/session_request.hpp"

#include <new>
#include <utility>

#include "quorvel/app/json_text.hpp"
#include "quorvel/app/texts.hpp"

namespace quorvel::app {

Request read_request(std::string_view line) {
  Request request;
  bool too_deep = false;
  const Json parsed = parse_json(line, &too_deep);
  if (too_deep) {
    request.refused = kTooDeepText;
    return request;
  }
  if (parsed.is_discarded()) {
    request.refused = kNotJsonText;
    return request;
  }
  if (!parsed.is_object()) {
    request.refused = kNotObjectRequestText;
    return request;
  }
  // An id given twice is not echoed: which one the caller meant is unknown.
  const std::string repeated_id = std::string(kRepeatedKeyPrefix) + "id";
  if (auto id = parsed.find("id"); id != parsed.end() && !parsed.contains(repeated_id)) {
    request.id = *id;
  }
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (it.key().starts_with(kRepeatedKeyPrefix)) {
      request.refused = repeated_request_key_text(it.key().substr(kRepeatedKeyPrefix.size()));
      return request;
    }
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    request.refused = kMissingCommandText;
    return request;
  }
  request.cmd = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = *args;
  return request;
}

namespace {

Json reply_to(const Request& request, AppState& state) {
  Json reply = Json::object();
  if (request.id) reply["id"] = *request.id;
  if (request.refused) {
    reply["error"] = *request.refused;
    return reply;
  }
  auto result = dispatch(state, request.cmd, request.args);
  if (result.ok()) {
    reply["ok"] = std::move(*result.value);
  } else {
    reply["error"] = std::move(result.error);
  }
  return reply;
}

}  // namespace

std::string reply_line(const Request& request, AppState& state) {
  try {
    return to_json_line(reply_to(request, state));
  } catch (const std::bad_alloc&) {
    // The reply that did not fit is gone by now: there is room for the short one.
    Json reply = Json::object();
    if (request.id) reply["id"] = *request.id;
    reply["error"] = kOutOfMemory;
    return to_json_line(reply);
  }
}

}  // namespace quorvel::app
