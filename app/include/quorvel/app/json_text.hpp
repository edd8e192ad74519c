// JSON text in and out for the command channel: a reader that keeps repeated keys
// visible to argument checks, and a writer that never fails on bytes from a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// Prefix under which the reader keeps the second and later occurrences of a key in one
// object, so that argument decoding can refuse them instead of silently taking one.
inline constexpr std::string_view kRepeatedKeyPrefix{"\0repeated:", 10};

// How deep arrays and objects may nest in a text read: far more than any command's arguments
// need, and far less than the recursive copies, comparisons and writers of a value can take
// on a thread's stack (a request nested 100,000 deep overflowed it). Such a request is
// refused with kTooDeepText (texts.hpp), which gives this number.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON document; a discarded value when the text is not valid JSON or nests
// arrays and objects deeper than kMaxJsonDepth, which `too_deep` then tells (when given).
Json parse_json(std::string_view text, bool* too_deep = nullptr);

// One line of JSON; invalid UTF-8 in strings is replaced rather than refused.
std::string to_json_line(const Json& value);

}  // namespace quorvel::app
