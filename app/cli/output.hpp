// quorvel-cli's standard output, which the replies of a session, the lines of a tail and the
// events of followers on threads of their own all write: one whole line at a time, and
// nothing once the program has started to exit.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::cli {

// Writes `line` and a line feed, and flushes them. False when they could not be written (see
// output_error), or output was closed.
bool write_line(std::string_view line);

// The text of the failure that stopped standard output (a reader that left: EPIPE).
std::string output_error();

// Ends writing for good. Followers are never joined: they may still be running when main
// returns.
void close_output();

}  // namespace quorvel::cli
