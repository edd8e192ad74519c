// The regex engine's options for rules, private to core: raw bytes (Latin-1 mode, no
// Unicode tables), a bad pattern reported as a value rather than logged, and the case
// folding asked for; all else at the engine's defaults, limits included. rules.cpp compiles
// with them; its fuzz target and the tests that pin what the engine does use them too.
#pragma once

#include <re2/re2.h>

namespace quorvel::detail {

inline RE2::Options rule_regex_options(bool ignore_case) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  return options;
}

}  // namespace quorvel::detail
