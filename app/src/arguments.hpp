// Reading a command's named arguments from its JSON object. A missing or mistyped
// argument throws ArgumentError, which the dispatcher turns into the reply's error
// text before the command body has changed anything.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/app/commands.hpp"
#include "quorvel/core/match/rules.hpp"

namespace quorvel::app {

struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string string_arg(const Json& args, const char* key);

// A file path, as a string or in the byte form of path_json.hpp; its bytes. A NUL is
// refused: the system would silently end the path there.
std::string path_arg(const Json& args, const char* key);
// A non-empty array of such paths.
std::vector<std::string> paths_arg(const Json& args, const char* key);
std::uint64_t u64_arg(const Json& args, const char* key);
std::uint32_t u32_arg(const Json& args, const char* key);

// A string, or none when the key is absent or null.
std::optional<std::string> optional_string_arg(const Json& args, const char* key);

// An array of rules, each an object with the keys pattern, exclude, regex and ignore_case
// (in any order, others ignored) or an array of those four values in that order.
std::vector<RuleIn> rules_arg(const Json& args, const char* key);

// Refuses an argument object in which a key was given more than once.
void refuse_repeated_keys(const Json& args);

}  // namespace quorvel::app
