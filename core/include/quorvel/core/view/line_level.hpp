// The severity a log line states: read from the file's level field where its lines have
// one (its place learnt from a sample of them, as a reader of the file would), from a JSON
// line's "level" member, or else from level words near the line's start. What it is used
// for is the searching and marking of lines (line_search.hpp, line_marks.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/read/line_index.hpp"

namespace quorvel {

enum class LineLevel : std::uint8_t {
  None = 0,  // no level stated: lowest, so "at least" comparisons leave it out
  Debug,     // DEBUG, TRACE, VERBOSE; letters V, D; syslog severity 7
  Info,      // INFO, NOTICE; letter I; severities 5, 6
  Warning,   // WARN, WARNING; letter W; severity 4
  Error,     // ERROR, ERR, FATAL, CRITICAL, CRIT, SEVERE, EMERG, EMERGENCY, ALERT, PANIC;
             // letters E, F, A; severities 0 to 3
};

inline constexpr std::size_t kLevelWindow = 200;  // bytes from a line's start where a word counts
inline constexpr std::size_t kJsonLevelWindow = 1024;  // bytes of a JSON line read for its member
inline constexpr std::size_t kLevelFieldTokens = 16;   // the field is one of a line's first tokens

// Where the lines of one file state their level. A line's tokens are its runs of bytes
// between spaces and tabs, within its first kLevelWindow bytes; a token opening with '['
// runs to its matching ']' ("[Wed Oct 11 14:32:52 2000]" is one token).
struct LevelField {
  enum class Kind : std::uint8_t {
    None,   // no field: the words of each line decide
    Token,  // token `token` of the line, read as `part` says
    Key,    // the value of a level=, lvl= or severity= token, wherever it is
  };
  enum class Part : std::uint8_t {
    Whole,        // the token itself, brackets and a trailing ':' or ',' taken off: a level
                  // word in any case, or a level letter (V D I W E F A)
    BeforeColon,  // a level word, of the text before its first ':' (WARNING:root:msg), or
                  // of the whole when there is none
    AfterColon,   // of the text after its last ':' ([core:error]), or of the whole
    SlashLetter,  // a level letter followed by '/' (E/Tag( 123):)
    KlogLetter,   // a level letter followed by four digits (E1214)
    Priority,     // opening <N>, N a syslog priority: severity N % 8 (<34>Oct, <3>)
  };
  static constexpr std::size_t kParts = 6;

  Kind kind = Kind::None;
  std::uint8_t token = 0;
  Part part = Part::Whole;
  // The kinds of the `token` tokens before the field on the lines that hold it (2 bits
  // each: digit, letter or other first byte). A line whose first tokens are of these kinds
  // but whose field holds no level word has a header without a level: it states none.
  // Other lines (stack traces, banners, lines of another layout) are read by their words.
  std::uint32_t shape = 0;

  friend bool operator==(const LevelField&, const LevelField&) = default;
};

// Lines read by learn_level_field over a file: its first lines and stretches spread
// through the rest.
inline constexpr std::size_t kLevelSampleHead = 2048;
inline constexpr std::size_t kLevelSampleStretches = 16;
inline constexpr std::size_t kLevelSampleStretchLines = 64;

// The field that holds a level word or letter on the most of `lines` (terminators
// removed), when that is at least two lines and a quarter of those not empty (JSON lines
// with a level member, which decides theirs, left out); no field otherwise.
LevelField learn_level_field(std::span<const Bytes> lines);

// The same over a sample of the file `bytes` indexed by `index`.
LevelField learn_level_field(Bytes bytes, const LineIndex& index);

// The level of one line (terminator removed) of a file whose field is `field`. A JSON
// object's top-level string member "level", "severity" or "lvl" (key in any case) decides
// when there is one. Then the field, when the line has it. Otherwise the words of the line:
// among the words (runs of ASCII letters, digits and '_') that start within the first
// kLevelWindow bytes, the first level word in brackets ([error], <Warn>) or the value of
// level=, lvl= or severity= (quoted or not), in any case, or a syslog priority opening the
// line; failing that, the first level word written in upper case. None when there is no
// such word.
LineLevel line_level(Bytes line, const LevelField& field = {});

// Which levels a search wants: `least` or more severe, or `least` alone when `exact`, read
// with the file's field.
struct LevelTest {
  LevelField field;
  LineLevel least = LineLevel::Error;
  bool exact = false;

  bool passes(Bytes line) const {
    const LineLevel level = line_level(line, field);
    return exact ? level == least : level >= least;
  }
};

}  // namespace quorvel
