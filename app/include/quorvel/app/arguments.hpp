// Reading named arguments from a call's JSON object, for the commands and for the window
// shell's own calls. A missing or mistyped argument throws ArgumentError with its text
// (texts.hpp), which the dispatcher makes the reply before the command has changed anything.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/commands.hpp"
#include "quorvel/core/match/rules.hpp"

namespace quorvel::app {

struct ArgumentError : CommandError {
  using CommandError::CommandError;
};

std::string string_arg(const Json& args, const char* key);
bool bool_arg(const Json& args, const char* key);
// The array itself, whatever it holds.
const Json& array_arg(const Json& args, const char* key);

// An integer from `least` to `most`, refused as "an integer from LEAST to MOST".
std::uint64_t integer_arg(const Json& args, const char* key, std::uint64_t least,
                          std::uint64_t most);
std::uint64_t u64_arg(const Json& args, const char* key);
std::uint32_t u32_arg(const Json& args, const char* key);

// The position in `names` of the string given, refused as "\"a\" or \"b\"".
std::size_t choice_arg(const Json& args, const char* key,
                       std::initializer_list<std::string_view> names);

// A string, or none when the key is absent or null.
std::optional<std::string> optional_string_arg(const Json& args, const char* key);
// A string, or none when it is null; the key must be given.
std::optional<std::string> nullable_string_arg(const Json& args, const char* key);

// A file path, as a string or in the byte form of path_json.hpp; its bytes. A NUL is
// refused: the system would silently end the path there.
std::string path_arg(const Json& args, const char* key);
// A non-empty array of such paths.
std::vector<std::string> paths_arg(const Json& args, const char* key);

// An array of rules, each an object with the keys pattern, exclude, regex and ignore_case
// (in any order, others ignored) or an array of those four values in that order.
std::vector<RuleIn> rules_arg(const Json& args, const char* key);

// The find pattern given as the arguments pattern, regex and ignore_case, as an include rule.
RuleIn pattern_args(const Json& args);
// A find pattern given as {pattern, regex, ignore_case} under `key`; none when the key is
// absent or null.
std::optional<RuleIn> optional_pattern_arg(const Json& args, const char* key);

// Refuses an argument object in which a key was given more than once.
void refuse_repeated_keys(const Json& args);

}  // namespace quorvel::app
