// `quorvel-cli session`'s loop: the thread that reads standard input, the queue of requests
// waiting their turn, and the immediate commands (stop) acted on as soon as they are read.
// Reading one request and writing its reply are in quorvel/app/session_request.hpp.
#pragma once

#include <optional>
#include <string>

namespace quorvel::cli {

// Runs a session until its input ends and every request read has its reply. The error
// text when a reply could not be written, which ends the session early.
std::optional<std::string> run_session();

}  // namespace quorvel::cli
