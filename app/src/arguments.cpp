// Argument conversion with error texts that name the argument and the type expected.
#include "arguments.hpp"

#include <limits>

namespace quorvel::app {
namespace {

const Json& require(const Json& args, const char* key, const char* expected) {
  auto it = args.find(key);
  if (it == args.end()) {
    throw ArgumentError(std::string("missing argument `") + key + "`: expected " + expected);
  }
  return *it;
}

[[noreturn]] void mistyped(const char* key, const char* expected) {
  throw ArgumentError(std::string("invalid argument `") + key + "`: expected " + expected);
}

std::uint64_t unsigned_arg(const Json& args, const char* key, std::uint64_t max,
                           const char* expected) {
  const Json& value = require(args, key, expected);
  // Integers of 2^64 and more parse as floating point, so they fail here as well.
  if (!value.is_number_integer()) mistyped(key, expected);
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) mistyped(key, expected);
    return n;
  }
  const auto n = value.get<std::int64_t>();
  if (n < 0 || static_cast<std::uint64_t>(n) > max) mistyped(key, expected);
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::string string_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, "a string");
  if (!value.is_string()) mistyped(key, "a string");
  return value.get<std::string>();
}

std::uint64_t u64_arg(const Json& args, const char* key) {
  return unsigned_arg(args, key, std::numeric_limits<std::uint64_t>::max(),
                      "an integer from 0 to 18446744073709551615");
}

std::uint32_t u32_arg(const Json& args, const char* key) {
  return static_cast<std::uint32_t>(unsigned_arg(
      args, key, std::numeric_limits<std::uint32_t>::max(), "an integer from 0 to 4294967295"));
}

}  // namespace quorvel::app
