// JSON text in and out for the command channel: a reader that keeps repeated keys
// visible to argument checks, and a writer that never fails on bytes from a file.
#pragma once

#include <string>
#include <string_view>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// Prefix under which the reader keeps the second and later occurrences of a key in one
// object, so that argument decoding can refuse them instead of silently taking one.
inline constexpr std::string_view kRepeatedKeyPrefix{"\0repeated:", 10};

// Parses one JSON document; a discarded value when the text is not valid JSON.
Json parse_json(std::string_view text);

// One line of JSON; invalid UTF-8 in strings is replaced rather than refused.
std::string to_json_line(const Json& value);

}  // namespace quorvel::app
