// Rewrites a user's regular expression before the byte-mode regex engine compiles it, so
// that non-ASCII text means exactly its UTF-8 bytes. Used by rules.cpp, private to core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::detail {

struct PreparedPattern {
  std::string text;               // what the regex engine compiles
  bool has_text_anchors = false;  // ^ $ \A or \z outside brackets and \Q...\E
};

// The pattern ready for the engine in Latin-1 mode, or nothing when it asks for what
// that mode would silently get wrong: a Unicode class (\p, \P), a non-ASCII byte inside
// brackets, or a backslash before a non-ASCII byte.
//
// Each non-ASCII character (a UTF-8 sequence, or a stray byte on its own) and each escape
// of a byte above 0x7F outside brackets becomes "(?-i:...)": a quantifier after it then
// repeats the whole character, and case folding never pairs up Latin-1 letters, which in
// this mode would make "Ä" match bytes of unrelated text. A bracket class with an escaped
// byte above 0x7F becomes "(?:[its ASCII part]|(?-i:[its other bytes]))", negation worked
// out in each part, so that whatever folding is in force there reaches its ASCII letters
// only. Everything the engine would refuse anyway is passed on unchanged for the engine
// to refuse.
std::optional<PreparedPattern> prepare_pattern(std::string_view pattern);

}  // namespace quorvel::detail
