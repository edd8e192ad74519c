// The level detector of line_level.hpp: a line split into a few tokens where a file's
// field is read, words looked up in a table, a small JSON scanner that follows nesting and
// strings only, and the field learnt by counting where a sample's level words stand.
#include "quorvel/core/view/line_level.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

struct LevelWord {
  std::string_view word;  // upper case
  LineLevel level;
};

constexpr std::array<LevelWord, 23> kWords{{
    {"ERROR", LineLevel::Error},     {"ERR", LineLevel::Error},
    {"FATAL", LineLevel::Error},     {"FTL", LineLevel::Error},
    {"CRITICAL", LineLevel::Error},  {"CRIT", LineLevel::Error},
    {"SEVERE", LineLevel::Error},    {"EMERG", LineLevel::Error},
    {"EMERGENCY", LineLevel::Error}, {"ALERT", LineLevel::Error},
    {"PANIC", LineLevel::Error},     {"WARN", LineLevel::Warning},
    {"WARNING", LineLevel::Warning}, {"WRN", LineLevel::Warning},
    {"INFO", LineLevel::Info},       {"INF", LineLevel::Info},
    {"NOTICE", LineLevel::Info},     {"DEBUG", LineLevel::Debug},
    {"DBG", LineLevel::Debug},       {"TRACE", LineLevel::Debug},
    {"TRC", LineLevel::Debug},       {"VERBOSE", LineLevel::Debug},
    {"VRB", LineLevel::Debug},
}};
constexpr std::size_t kShortestWord = 3;  // ERR
constexpr std::size_t kLongestWord = 9;   // EMERGENCY
// Bytes past kLevelWindow a token that starts inside it may run to.
constexpr std::size_t kLongestToken = 64;
// Tokens read for a level= key.
constexpr std::size_t kKeyTokens = 32;

constexpr bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte that continues a word: SYSTEM_INFO and ERROR_INVALID_FUNCTION are single words.
constexpr bool is_word_byte(char c) {
  return is_alnum(c) || c == '_';
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t';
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

bool starts_with_ignoring_case(Bytes text, std::string_view upper_prefix) {
  return text.size() >= upper_prefix.size() &&
         equal_ignoring_case(text.substr(0, upper_prefix.size()), upper_prefix);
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

LineLevel word_level(Bytes word) {
  bool exact = false;
  return word_level(word, exact);
}

// The level of a one-letter level mark, upper case only (V D I W E F A: verbose, debug,
// info, warning, error, fatal, assert).
LineLevel letter_level(char c) {
  switch (c) {
    case 'V':
    case 'D':
      return LineLevel::Debug;
    case 'I':
      return LineLevel::Info;
    case 'W':
      return LineLevel::Warning;
    case 'E':
    case 'F':
    case 'A':
      return LineLevel::Error;
    default:
      return LineLevel::None;
  }
}

// The level of a syslog priority at the start of `text` ("<34>", "<3>": severity is the
// priority modulo 8), or nullopt when `text` does not open with one.
std::optional<LineLevel> priority_level(Bytes text) {
  if (text.size() < 3 || text[0] != '<') return std::nullopt;
  unsigned value = 0;
  std::size_t i = 1;
  for (; i < text.size() && i <= 3 && is_digit(text[i]); ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == 1 || i >= text.size() || text[i] != '>' || value > 191) return std::nullopt;
  switch (value % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      return LineLevel::Error;
    case 4:
      return LineLevel::Warning;
    case 5:
    case 6:
      return LineLevel::Info;
    default:
      return LineLevel::Debug;
  }
}

// A line's first tokens (see LevelField). Each starts within the first kLevelWindow bytes.
struct Tokens {
  std::array<Bytes, kKeyTokens> token;
  std::size_t count = 0;
};

Tokens split_tokens(Bytes line, std::size_t most) {
  Tokens out;
  most = std::min(most, out.token.size());
  const std::size_t window = std::min(line.size(), kLevelWindow);
  const std::size_t limit = std::min(line.size(), kLevelWindow + kLongestToken);
  std::size_t i = 0;
  while (out.count < most) {
    while (i < window && is_blank(line[i])) ++i;
    if (i >= window) break;
    const std::size_t start = i;
    if (line[i] == '[') {
      // A bracketed group is one token, nested brackets and spaces inside it included.
      int depth = 0;
      std::size_t j = i;
      for (; j < limit; ++j) {
        if (line[j] == '[') {
          ++depth;
        } else if (line[j] == ']' && --depth == 0) {
          break;
        }
      }
      if (j < limit) i = j + 1;
    }
    while (i < limit && !is_blank(line[i])) ++i;
    out.token[out.count++] = line.substr(start, i - start);
  }
  return out;
}

// 0 for no token, then 1, 2, 3 for a token whose first byte is a digit, a letter, other.
std::uint32_t token_kind(Bytes token) {
  if (token.empty()) return 0;
  if (is_digit(token[0])) return 1;
  return is_alnum(token[0]) ? 2 : 3;
}

std::uint32_t shape_of(const Tokens& tokens, std::size_t count) {
  std::uint32_t shape = 0;
  for (std::size_t i = 0; i < count && i < tokens.count; ++i) {
    shape |= token_kind(tokens.token[i]) << (2 * i);
  }
  return shape;
}

bool is_trailing_mark(char c) {
  return c == ':' || c == ',' || c == ';';
}

// A token with a trailing ':', ',' or ';', one pair of enclosing brackets and the blanks
// inside them taken off: "[ INFO ]:" gives INFO.
Bytes bare(Bytes token) {
  while (!token.empty() && is_trailing_mark(token.back())) token.remove_suffix(1);
  if (token.size() >= 2) {
    const char open = token.front();
    const char close = token.back();
    if ((open == '[' && close == ']') || (open == '(' && close == ')') ||
        (open == '<' && close == '>') || (open == '{' && close == '}')) {
      token = token.substr(1, token.size() - 2);
    }
  }
  while (!token.empty() && is_trailing_mark(token.back())) token.remove_suffix(1);
  while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  return token;
}

// A level word in any case, or a single level letter.
LineLevel word_or_letter(Bytes text) {
  if (text.size() == 1) return letter_level(text[0]);
  return word_level(text);
}

LineLevel part_level(Bytes token, LevelField::Part part) {
  using Part = LevelField::Part;
  switch (part) {
    case Part::Whole:
      return word_or_letter(bare(token));
    case Part::BeforeColon: {
      const Bytes text = bare(token);
      return word_level(text.substr(0, text.find(':')));
    }
    case Part::AfterColon: {
      // Also a token without a colon: one server writes [error] and [core:error].
      const Bytes text = bare(token);
      const std::size_t colon = text.rfind(':');
      return word_level(colon == Bytes::npos ? text : text.substr(colon + 1));
    }
    case Part::SlashLetter:
      return token.size() >= 2 && token[1] == '/' ? letter_level(token[0]) : LineLevel::None;
    case Part::KlogLetter:
      return token.size() == 5 && std::all_of(token.begin() + 1, token.end(), is_digit)
                 ? letter_level(token[0])
                 : LineLevel::None;
    case Part::Priority:
      return priority_level(token).value_or(LineLevel::None);
  }
  return LineLevel::None;
}

// The value of a level= token ("level=info", "lvl=\"Warn\"", "severity='debug'"), nullopt
// when `token` is no such token; None when its value is no level word.
std::optional<LineLevel> key_token_level(Bytes token) {
  for (const std::string_view key : {"LEVEL=", "LVL=", "SEVERITY="}) {
    if (!starts_with_ignoring_case(token, key)) continue;
    Bytes value = token.substr(key.size());
    while (!value.empty() && is_trailing_mark(value.back())) value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return word_level(value);
  }
  return std::nullopt;
}

std::optional<LineLevel> key_level(const Tokens& tokens) {
  for (std::size_t i = 0; i < tokens.count; ++i) {
    if (auto level = key_token_level(tokens.token[i])) return level;
  }
  return std::nullopt;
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
    if (key_start == 0 || !is_word_byte(before[key_start - 1])) return true;
  }
  return false;
}

// The words of a line without a field: a level word in brackets or after a level key
// first, then one in upper case.
LineLevel word_scan(Bytes line) {
  if (auto level = priority_level(line)) return *level;
  const std::size_t window = std::min(line.size(), kLevelWindow);
  LineLevel first_upper = LineLevel::None;
  std::size_t i = 0;
  while (i < window) {
    if (!is_word_byte(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t stop = start;
    while (stop < line.size() && stop <= start + kLongestWord && is_word_byte(line[stop])) ++stop;
    if (stop - start <= kLongestWord && (stop == line.size() || !is_word_byte(line[stop]))) {
      bool exact = false;
      const LineLevel level = word_level(line.substr(start, stop - start), exact);
      if (level != LineLevel::None) {
        if (in_level_context(line, start, stop)) return level;
        if (exact && first_upper == LineLevel::None) first_upper = level;
      }
    }
    i = stop;
    while (i < window && is_word_byte(line[i])) ++i;
  }
  return first_upper;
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

LevelField learn_level_field(std::span<const Bytes> lines) {
  constexpr std::size_t kParts = LevelField::kParts;
  std::array<std::array<std::size_t, kParts>, kLevelFieldTokens> hits{};
  std::size_t key_hits = 0;
  std::size_t sampled = 0;
  for (const Bytes line : lines) {
    if (std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c) || c == '\r'; })) {
      continue;
    }
    bool json = false;
    json_member_level(line.substr(0, kJsonLevelWindow), json);
    if (json) continue;
    ++sampled;
    const Tokens tokens = split_tokens(line, kKeyTokens);
    for (std::size_t t = 0; t < std::min(tokens.count, kLevelFieldTokens); ++t) {
      for (std::size_t p = 0; p < kParts; ++p) {
        if (part_level(tokens.token[t], static_cast<LevelField::Part>(p)) != LineLevel::None) {
          ++hits[t][p];
        }
      }
    }
    if (key_level(tokens).value_or(LineLevel::None) != LineLevel::None) ++key_hits;
  }

  LevelField field;
  std::size_t best = 0;
  for (std::size_t t = 0; t < kLevelFieldTokens; ++t) {
    for (std::size_t p = 0; p < kParts; ++p) {
      if (hits[t][p] > best) {
        best = hits[t][p];
        field.kind = LevelField::Kind::Token;
        field.token = static_cast<std::uint8_t>(t);
        field.part = static_cast<LevelField::Part>(p);
      }
    }
  }
  if (key_hits > best) {
    best = key_hits;
    field = LevelField{};
    field.kind = LevelField::Kind::Key;
  }
  if (best < 2 || best * 4 < sampled) return {};
  if (field.kind != LevelField::Kind::Token || field.token == 0) return field;

  // The kinds of the tokens before the field, as most lines that hold it have them.
  std::map<std::uint32_t, std::size_t> shapes;
  for (const Bytes line : lines) {
    const Tokens tokens = split_tokens(line, field.token + 1u);
    if (tokens.count <= field.token ||
        part_level(tokens.token[field.token], field.part) == LineLevel::None) {
      continue;
    }
    ++shapes[shape_of(tokens, field.token)];
  }
  field.shape = std::max_element(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first;
  return field;
}

LevelField learn_level_field(Bytes bytes, const LineIndex& index) {
  std::vector<Bytes> lines;
  // Lines are taken up to their line feed when it lies within this many bytes: a line
  // longer than that is sampled by its start, and the stretch ends there.
  constexpr std::size_t kLongestSampled = 64 * 1024;
  auto take = [&](ByteOffset at, std::size_t count) {
    for (; count > 0 && at < bytes.size(); --count) {
      const std::size_t reach = std::min<std::size_t>(bytes.size() - at, kLongestSampled);
      const void* found = std::memchr(bytes.data() + at, '\n', reach);
      if (found == nullptr) {
        lines.push_back(line_text(bytes.substr(at, reach)));
        return;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      lines.push_back(line_text(bytes.substr(at, end - at)));
      at = end + 1;
    }
  };
  const LineCount total = index.line_count();
  take(0, kLevelSampleHead);
  if (total > kLevelSampleHead + kLevelSampleStretches * kLevelSampleStretchLines) {
    const LineCount step = (total - kLevelSampleHead) / kLevelSampleStretches;
    for (std::size_t s = 0; s < kLevelSampleStretches; ++s) {
      const LineNumber first = kLevelSampleHead + s * step;
      take(index.seek(bytes, first), kLevelSampleStretchLines);
    }
  }
  return learn_level_field(lines);
}

LineLevel line_level(Bytes line, const LevelField& field) {
  bool found = false;
  const LineLevel member = json_member_level(line.substr(0, kJsonLevelWindow), found);
  if (found) return member;
  switch (field.kind) {
    case LevelField::Kind::None:
      break;
    case LevelField::Kind::Token: {
      const Tokens tokens = split_tokens(line, field.token + 1u);
      if (field.token == 0) {
        // Nothing before the field tells a header from other lines: one without a level
        // there is read by its words.
        const LineLevel level =
            tokens.count > 0 ? part_level(tokens.token[0], field.part) : LineLevel::None;
        if (level != LineLevel::None) return level;
        break;
      }
      // A line that does not begin as the layout's headers do (a stack trace's "at ...")
      // has no field, whatever its tokens hold there.
      if (tokens.count < field.token || shape_of(tokens, field.token) != field.shape) break;
      // A header of the layout whose field holds no level states none.
      return tokens.count > field.token ? part_level(tokens.token[field.token], field.part)
                                        : LineLevel::None;
    }
    case LevelField::Kind::Key:
      if (auto level = key_level(split_tokens(line, kKeyTokens))) return *level;
      break;
  }
  return word_scan(line);
}

}  // namespace quorvel
