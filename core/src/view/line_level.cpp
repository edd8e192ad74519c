// The level detector of line_level.hpp: one pass over the start of the line, words looked
// up in a table, and a small JSON scanner that follows nesting and strings only.
#include "quorvel/core/view/line_level.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvel {
namespace {

struct LevelWord {
  std::string_view word;  // upper case
  LineLevel level;
};

constexpr std::array<LevelWord, 17> kWords{{
    {"ERROR", LineLevel::Error},
    {"ERR", LineLevel::Error},
    {"FATAL", LineLevel::Error},
    {"CRITICAL", LineLevel::Error},
    {"CRIT", LineLevel::Error},
    {"SEVERE", LineLevel::Error},
    {"EMERG", LineLevel::Error},
    {"EMERGENCY", LineLevel::Error},
    {"ALERT", LineLevel::Error},
    {"PANIC", LineLevel::Error},
    {"WARN", LineLevel::Warning},
    {"WARNING", LineLevel::Warning},
    {"INFO", LineLevel::Info},
    {"NOTICE", LineLevel::Info},
    {"DEBUG", LineLevel::Debug},
    {"TRACE", LineLevel::Debug},
    {"VERBOSE", LineLevel::Debug},
}};
constexpr std::size_t kShortestWord = 3;  // ERR
constexpr std::size_t kLongestWord = 9;   // EMERGENCY

constexpr bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(Bytes text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper_word[i]) return false;
  }
  return true;
}

// The level `word` names in any case; `exact` is set when it is written in upper case.
LineLevel word_level(Bytes word, bool& exact) {
  if (word.size() < kShortestWord || word.size() > kLongestWord) return LineLevel::None;
  for (const LevelWord& entry : kWords) {
    if (equal_ignoring_case(word, entry.word)) {
      exact = word == entry.word;
      return entry.level;
    }
  }
  return LineLevel::None;
}

bool ends_with_ignoring_case(Bytes text, std::string_view upper_suffix) {
  return text.size() >= upper_suffix.size() &&
         equal_ignoring_case(text.substr(text.size() - upper_suffix.size()), upper_suffix);
}

// Whether the word at [start, stop) of `line` is in brackets or the value of a level key.
bool in_level_context(Bytes line, std::size_t start, std::size_t stop) {
  if (start > 0 && stop < line.size()) {
    const char open = line[start - 1];
    const char close = line[stop];
    if ((open == '[' && close == ']') || (open == '<' && close == '>')) return true;
  }
  Bytes before = line.substr(0, start);
  if (!before.empty() && (before.back() == '"' || before.back() == '\'')) before.remove_suffix(1);
  for (const std::string_view key : {"LEVEL=", "LVL=", "SEVERITY="}) {
    if (!ends_with_ignoring_case(before, key)) continue;
    const std::size_t key_start = before.size() - key.size();
    if (key_start == 0 || !is_alnum(before[key_start - 1])) return true;
  }
  return false;
}

LineLevel word_scan(Bytes line) {
  const std::size_t window = std::min(line.size(), kLevelWindow);
  std::size_t i = 0;
  while (i < window) {
    if (!is_alnum(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t stop = start;
    while (stop < line.size() && stop <= start + kLongestWord && is_alnum(line[stop])) ++stop;
    if (stop - start <= kLongestWord && (stop == line.size() || !is_alnum(line[stop]))) {
      bool exact = false;
      const LineLevel level = word_level(line.substr(start, stop - start), exact);
      if (level != LineLevel::None && (exact || in_level_context(line, start, stop))) {
        return level;
      }
    }
    i = stop;
    while (i < window && is_alnum(line[i])) ++i;
  }
  return LineLevel::None;
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// End of the JSON string whose opening quote is at `open` (the offset of its closing
// quote), or npos when it does not close within `text`.
std::size_t string_end(Bytes text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return Bytes::npos;
}

// The level of a JSON object's top-level "level", "severity" or "lvl" string member, read
// within `text`; found is set when such a member was there.
LineLevel json_member_level(Bytes text, bool& found) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i == text.size() || text[i] != '{') return LineLevel::None;
  int depth = 1;
  bool key_next = true;  // at depth 1, the next string is a member's name
  for (++i; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = string_end(text, i);
      if (close == Bytes::npos) return LineLevel::None;
      const Bytes name = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (depth != 1 || !key_next) continue;
      key_next = false;
      while (i < text.size() && is_json_space(text[i])) ++i;
      if (i == text.size() || text[i] != ':') return LineLevel::None;
      ++i;
      while (i < text.size() && is_json_space(text[i])) ++i;
      const bool level_key = equal_ignoring_case(name, "LEVEL") ||
                             equal_ignoring_case(name, "SEVERITY") ||
                             equal_ignoring_case(name, "LVL");
      if (!level_key || i == text.size() || text[i] != '"') continue;
      const std::size_t value_close = string_end(text, i);
      if (value_close == Bytes::npos) return LineLevel::None;
      found = true;
      bool exact = false;
      return word_level(text.substr(i + 1, value_close - i - 1), exact);
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return LineLevel::None;
    } else if (c == ',' && depth == 1) {
      key_next = true;
    }
    ++i;
  }
  return LineLevel::None;
}

}  // namespace

LineLevel line_level(Bytes line) {
  bool found = false;
  const LineLevel member = json_member_level(line.substr(0, kJsonLevelWindow), found);
  if (found) return member;
  return word_scan(line);
}

}  // namespace quorvel
