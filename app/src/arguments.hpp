// Reading a command's named arguments from its JSON object. A missing or mistyped
// argument throws ArgumentError, which the dispatcher turns into the reply's error
// text before the command body has changed anything.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string string_arg(const Json& args, const char* key);
std::uint64_t u64_arg(const Json& args, const char* key);
std::uint32_t u32_arg(const Json& args, const char* key);

}  // namespace quorvel::app
