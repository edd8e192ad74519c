// Argument conversion with error texts that name the argument and the type expected.
#include "arguments.hpp"

#include <limits>

#include "quorvel/app/json_text.hpp"
#include "quorvel/app/path_json.hpp"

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

std::string path_arg(const Json& args, const char* key) {
  static constexpr const char* kPath = "a string, or {\"bytes\": the path's bytes in base64}";
  auto path = path_from_json(require(args, key, kPath));
  if (!path) mistyped(key, kPath);
  if (path->find('\0') != std::string::npos) {
    throw ArgumentError(std::string("invalid argument `") + key +
                        "`: a path cannot contain a NUL byte");
  }
  return std::move(*path);
}

std::vector<std::string> paths_arg(const Json& args, const char* key) {
  static constexpr const char* kPaths =
      "a non-empty array of paths, each a string or {\"bytes\": its bytes in base64}";
  const Json& value = require(args, key, kPaths);
  if (!value.is_array() || value.empty()) mistyped(key, kPaths);
  std::vector<std::string> paths;
  for (const Json& item : value) paths.push_back(path_arg(Json{{key, item}}, key));
  return paths;
}

std::uint64_t u64_arg(const Json& args, const char* key) {
  return unsigned_arg(args, key, std::numeric_limits<std::uint64_t>::max(),
                      "an integer from 0 to 18446744073709551615");
}

std::uint32_t u32_arg(const Json& args, const char* key) {
  return static_cast<std::uint32_t>(unsigned_arg(
      args, key, std::numeric_limits<std::uint32_t>::max(), "an integer from 0 to 4294967295"));
}

std::optional<std::string> optional_string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) mistyped(key, "a string or null");
  return it->get<std::string>();
}

namespace {

constexpr const char* kRuleShape =
    "an array of rules, each {pattern: string, exclude: boolean, regex: boolean, "
    "ignore_case: boolean} or [pattern, exclude, regex, ignore_case]";

[[noreturn]] void bad_rule(const char* key, std::size_t index, const std::string& problem) {
  throw ArgumentError(std::string("invalid argument `") + key + "`: rule " + std::to_string(index) +
                      " " + problem + "; expected " + kRuleShape);
}

bool is_repeated(const std::string& name) {
  return name.starts_with(kRepeatedKeyPrefix);
}

RuleIn rule_from_object(const Json& rule, const char* key, std::size_t index) {
  static constexpr const char* kFields[] = {"pattern", "exclude", "regex", "ignore_case"};
  for (auto it = rule.begin(); it != rule.end(); ++it) {
    if (is_repeated(it.key())) {
      bad_rule(key, index, "gives `" + it.key().substr(kRepeatedKeyPrefix.size()) + "` twice");
    }
  }
  for (const char* field : kFields) {
    auto it = rule.find(field);
    if (it == rule.end()) bad_rule(key, index, std::string("lacks `") + field + "`");
    const bool is_pattern = field == kFields[0];
    if (is_pattern ? !it->is_string() : !it->is_boolean()) {
      bad_rule(key, index, std::string("has a mistyped `") + field + "`");
    }
  }
  return {rule["pattern"].get<std::string>(), rule["exclude"].get<bool>(),
          rule["regex"].get<bool>(), rule["ignore_case"].get<bool>()};
}

RuleIn rule_from_array(const Json& rule, const char* key, std::size_t index) {
  if (rule.size() != 4) bad_rule(key, index, "is not an array of four values");
  if (!rule[0].is_string() || !rule[1].is_boolean() || !rule[2].is_boolean() ||
      !rule[3].is_boolean()) {
    bad_rule(key, index, "has a value of the wrong type");
  }
  return {rule[0].get<std::string>(), rule[1].get<bool>(), rule[2].get<bool>(),
          rule[3].get<bool>()};
}

}  // namespace

std::vector<RuleIn> rules_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kRuleShape);
  if (!value.is_array()) mistyped(key, kRuleShape);
  std::vector<RuleIn> rules;
  rules.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& rule = value[i];
    if (rule.is_object()) {
      rules.push_back(rule_from_object(rule, key, i));
    } else if (rule.is_array()) {
      rules.push_back(rule_from_array(rule, key, i));
    } else {
      bad_rule(key, i, "is neither an object nor an array");
    }
  }
  return rules;
}

void refuse_repeated_keys(const Json& args) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (is_repeated(it.key())) {
      throw ArgumentError("invalid argument `" + it.key().substr(kRepeatedKeyPrefix.size()) +
                          "`: given more than once");
    }
  }
}

}  // namespace quorvel::app
