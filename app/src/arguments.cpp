// Argument conversion with error texts that name the argument and what it takes.
#include "quorvel/app/arguments.hpp"

#include <limits>

#include "quorvel/app/json_text.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"

namespace quorvel::app {
namespace {

// These describe what each argument takes. They are passed to missing_argument_text,
// mistyped_argument_text or invalid_argument_text, so each error names what was expected.
constexpr const char* kString = "a string";
constexpr const char* kBoolean = "a boolean";
constexpr const char* kArray = "an array";
constexpr const char* kStringOrNull = "a string or null";
constexpr const char* kPath = "a string, or {\"bytes\": the path's bytes in base64}";
constexpr const char* kPaths =
    "a non-empty array of paths, each a string or {\"bytes\": its bytes in base64}";
constexpr const char* kRuleShape =
    "an array of rules, each {pattern: string, exclude: boolean, regex: boolean, "
    "ignore_case: boolean} or [pattern, exclude, regex, ignore_case]";
constexpr const char* kPattern = "{pattern: string, regex: boolean, ignore_case: boolean} or null";

// Throws only when the key is absent. An explicit null counts as present, so each caller decides
// how a null is treated.
const Json& require(const Json& args, const char* key, std::string_view expected) {
  auto it = args.find(key);
  if (it == args.end()) throw ArgumentError(missing_argument_text(key, expected));
  return *it;
}

// Marked noreturn, so a function returning a value can end with a call to it and needs no return
// after it.
[[noreturn]] void mistyped(const char* key, std::string_view expected) {
  throw ArgumentError(mistyped_argument_text(key, expected));
}

// A key with this prefix is one the parsed text gave more than once. Callers strip the prefix to
// name the key in the error.
bool is_repeated(const std::string& name) {
  return name.starts_with(kRepeatedKeyPrefix);
}

}  // namespace

// An absent key gives the missing-argument text, and a non-string value gives the mistyped text;
// both say "a string".
std::string string_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kString);
  if (!value.is_string()) mistyped(key, kString);
  return value.get<std::string>();
}

bool bool_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kBoolean);
  if (!value.is_boolean()) mistyped(key, kBoolean);
  return value.get<bool>();
}

const Json& array_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kArray);
  if (!value.is_array()) mistyped(key, kArray);
  return value;
}

// Gives the value only when it is a whole number from least to most. The expected text is built
// only when an error is thrown. For example, with least 1 and most 10, the value -3 is a signed
// integer and is refused, 0 is unsigned but below least, and 5 is returned.
std::uint64_t integer_arg(const Json& args, const char* key, std::uint64_t least,
                          std::uint64_t most) {
  const auto expected = [&] {
    return "an integer from " + std::to_string(least) + " to " + std::to_string(most);
  };
  const auto it = args.find(key);
  if (it == args.end()) throw ArgumentError(missing_argument_text(key, expected()));
  // Integers of 2^64 and more parse as floating point, so they fail here as well.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n >= least && n <= most) return n;
  } else if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    // The n >= 0 test comes before the casts, so -1 cannot wrap to 2^64 - 1 and pass the range
    // check.
    if (n >= 0 && static_cast<std::uint64_t>(n) >= least && static_cast<std::uint64_t>(n) <= most) {
      return static_cast<std::uint64_t>(n);
    }
  }
  mistyped(key, expected());
}

std::uint64_t u64_arg(const Json& args, const char* key) {
  return integer_arg(args, key, 0, std::numeric_limits<std::uint64_t>::max());
}

// The range is capped at the uint32 maximum, so this cast cannot drop bits.
std::uint32_t u32_arg(const Json& args, const char* key) {
  return static_cast<std::uint32_t>(
      integer_arg(args, key, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Returns the position of the given string among names. For names {"a","b","c"} and "b" it returns
// 1. A non-string value or one matching no name falls through to the error.
std::size_t choice_arg(const Json& args, const char* key,
                       std::initializer_list<std::string_view> names) {
  const auto it = args.find(key);
  if (it != args.end() && it->is_string()) {
    const auto& given = it->get_ref<const std::string&>();
    std::size_t position = 0;
    for (const std::string_view name : names) {
      if (given == name) return position;
      ++position;
    }
  }
  std::string expected;  // "\"a\", \"b\" or \"c\""
  std::size_t position = 0;
  for (const std::string_view name : names) {
    // Puts " or " before the last name and ", " before the others. With three names, position 2
    // gives 2 + 1 == 3, so the text is "a", "b" or "c", each name quoted.
    if (position > 0) expected += position + 1 == names.size() ? " or " : ", ";
    expected.append("\"").append(name).append("\"");
    ++position;
  }
  // An absent key reports the argument as missing; a present one that is not a string, or not one
  // of the names, reports it as mistyped.
  if (it == args.end()) throw ArgumentError(missing_argument_text(key, expected));
  mistyped(key, expected);
}

std::optional<std::string> optional_string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) mistyped(key, kStringOrNull);
  return it->get<std::string>();
}

// The key must be present, but its value may be null, which gives nullopt.
std::optional<std::string> nullable_string_arg(const Json& args, const char* key) {
  require(args, key, kStringOrNull);
  return optional_string_arg(args, key);
}

std::string path_arg(const Json& args, const char* key) {
  // path_from_json gives nothing when the value is in neither accepted form.
  auto path = path_from_json(require(args, key, kPath));
  if (!path) mistyped(key, kPath);
  if (path->find('\0') != std::string::npos) {
    throw ArgumentError(invalid_argument_text(key, "a path cannot contain a NUL byte"));
  }
  return std::move(*path);
}

std::vector<std::string> paths_arg(const Json& args, const char* key) {
  const Json& value = require(args, key, kPaths);
  if (!value.is_array() || value.empty()) mistyped(key, kPaths);
  std::vector<std::string> paths;
  // Each item is wrapped in a one-key object under the array's own key, so path_arg's errors name
  // that key. The error does not name the item's position.
  for (const Json& item : value) paths.push_back(path_arg(Json{{key, item}}, key));
  return paths;
}

namespace {

// Builds a text such as "rule 2 lacks `regex`; expected ...". The index is counted from 0, as the
// loop in rules_arg passes it.
[[noreturn]] void bad_rule(const char* key, std::size_t index, const std::string& problem) {
  throw ArgumentError(invalid_argument_text(
      key, "rule " + std::to_string(index) + " " + problem + "; expected " + kRuleShape));
}

// Repeated keys are checked first, then that each of the four fields is present and typed: pattern
// a string, the rest booleans. Other keys are ignored.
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
    // This compares pointers, which works because field is taken from kFields itself.
    const bool is_pattern = field == kFields[0];
    if (is_pattern ? !it->is_string() : !it->is_boolean()) {
      bad_rule(key, index, std::string("has a mistyped `") + field + "`");
    }
  }
  return {rule["pattern"].get<std::string>(), rule["exclude"].get<bool>(),
          rule["regex"].get<bool>(), rule["ignore_case"].get<bool>()};
}

RuleIn rule_from_array(const Json& rule, const char* key, std::size_t index) {
  // The four values must come in the fixed order: pattern, exclude, regex, ignore_case.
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
      // Strings, numbers, booleans and null are refused as rules.
      bad_rule(key, i, "is neither an object nor an array");
    }
  }
  return rules;
}

// Reads the three keys from the command's own arguments. exclude is not read and keeps RuleIn's
// default.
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
  // The shape is checked before repeated keys. A value lacking any key or with a mistyped one gets
  // the plain expected text; a repeated key adds ", each key once" to it.
  const bool shaped = value.is_object() && value.contains("pattern") &&
                      value["pattern"].is_string() && value.contains("regex") &&
                      value["regex"].is_boolean() && value.contains("ignore_case") &&
                      value["ignore_case"].is_boolean();
  if (!shaped) mistyped(key, kPattern);
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (is_repeated(member.key())) mistyped(key, kPattern + std::string(", each key once"));
  }
  RuleIn rule;
  rule.pattern = value["pattern"].get<std::string>();
  rule.regex = value["regex"].get<bool>();
  rule.ignore_case = value["ignore_case"].get<bool>();
  return rule;
}

// Only the top-level keys are scanned here. Keys inside rule objects and pattern objects are
// checked by rule_from_object and optional_pattern_arg.
void refuse_repeated_keys(const Json& args) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (is_repeated(it.key())) {
      throw ArgumentError(invalid_argument_text(it.key().substr(kRepeatedKeyPrefix.size()),
                                                "given more than once"));
    }
  }
}

}  // namespace quorvel::app
