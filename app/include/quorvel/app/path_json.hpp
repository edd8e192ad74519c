// File paths on the command channel. A Linux path is any bytes but NUL, and JSON text is
// Unicode, so a path that is valid UTF-8 travels as a JSON string and any other path as
// {"bytes": its bytes in base64, "display": a readable form}, which keeps every byte.
// The window shell makes these for the paths it hands the page; argument reading takes
// both forms (arguments.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

// The JSON form of `path`.
Json path_to_json(std::string_view path);

// The bytes of a path in either form; nothing when `value` is neither (or its base64 is
// not well formed). A NUL among the bytes is the caller's to refuse.
std::optional<std::string> path_from_json(const Json& value);

// The path as text to show: its UTF-8, each ill-formed sequence shown as U+FFFD.
std::string display_path(std::string_view path);

}  // namespace quorvel::app
