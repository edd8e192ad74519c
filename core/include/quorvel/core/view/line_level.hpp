// The severity a log line states near its start (ERROR, [warn], level=info, a JSON line's
// "level" member...), found without knowing the file's format. What it is used for is
// the searching and marking of lines (line_search.hpp, line_marks.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

enum class LineLevel : std::uint8_t {
  None = 0,  // no level stated: lowest, so "at least" comparisons leave it out
  Debug,     // DEBUG, TRACE, VERBOSE
  Info,      // INFO, NOTICE
  Warning,   // WARN, WARNING
  Error,     // ERROR, ERR, FATAL, CRITICAL, CRIT, SEVERE, EMERG, EMERGENCY, ALERT, PANIC
};

inline constexpr std::size_t kLevelWindow = 200;  // bytes from a line's start where a word counts
inline constexpr std::size_t kJsonLevelWindow = 1024;  // bytes of a JSON line read for its member

// The level of one line (terminator removed). A JSON object's top-level string member
// "level", "severity" or "lvl" (key in any case) decides when there is one. Otherwise the
// first level word that starts within the first kLevelWindow bytes and is bounded by
// bytes that are not ASCII letters or digits, written in upper case, or in any case when
// it is in brackets ([error], <Warn>) or the value of level=, lvl= or severity= (quoted
// or not). None when there is no such word.
LineLevel line_level(Bytes line);

}  // namespace quorvel
