// Argument conversion for the list commands, worded as arguments.cpp words its own.
#include "list_arguments.hpp"

#include <string>

#include "quorvel/app/json_text.hpp"

namespace quorvel::app {
namespace {

constexpr const char* kScope = "\"view\" or \"file\"";
constexpr const char* kBoolean = "a boolean";
constexpr const char* kPattern = "{pattern: string, regex: boolean, ignore_case: boolean} or null";

const Json& require(const Json& args, const char* key, const char* expected) {
  auto it = args.find(key);
  if (it == args.end()) {
    throw ArgumentError(std::string("missing argument `") + key + "`: expected " + expected);
  }
  return *it;
}

[[noreturn]] void mistyped(const char* key, const std::string& expected) {
  throw ArgumentError(std::string("invalid argument `") + key + "`: expected " + expected);
}

}  // namespace

Scope scope_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kScope);
  if (value == "view") return Scope::View;
  if (value == "file") return Scope::File;
  mistyped(key, kScope);
}

bool bool_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kBoolean);
  if (!value.is_boolean()) mistyped(key, kBoolean);
  return value.get<bool>();
}

RuleIn pattern_args(const Json& args) {
  RuleIn rule;
  rule.pattern = string_arg(args, "pattern");
  rule.regex = bool_arg(args, "regex");
  rule.ignore_case = bool_arg(args, "ignore_case");
  return rule;
}

std::optional<RuleIn> optional_pattern_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  const Json& value = *it;
  const bool shaped = value.is_object() && value.contains("pattern") &&
                      value["pattern"].is_string() && value.contains("regex") &&
                      value["regex"].is_boolean() && value.contains("ignore_case") &&
                      value["ignore_case"].is_boolean();
  if (!shaped) mistyped(key, kPattern);
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member.key().starts_with(kRepeatedKeyPrefix)) {
      mistyped(key, kPattern + std::string(", each key once"));
    }
  }
  RuleIn rule;
  rule.pattern = value["pattern"].get<std::string>();
  rule.regex = value["regex"].get<bool>();
  rule.ignore_case = value["ignore_case"].get<bool>();
  return rule;
}

void check_position(const char* key, std::uint64_t position, LineCount size) {
  if (position < size) return;
  throw ArgumentError(std::string("invalid argument `") + key + "`: past the end of the list (" +
                      std::to_string(size) + (size == 1 ? " line)" : " lines)"));
}

LineList list_of(const LoadedFile& file, Scope scope) {
  const View* view = scope == Scope::View && file.view ? &*file.view : nullptr;
  return LineList{file.map.bytes(), file.index, view, file.map.fd()};
}

}  // namespace quorvel::app
