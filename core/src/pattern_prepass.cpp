// The pattern pre-pass of pattern_prepass.hpp. It reads just enough of the engine's syntax
// (escapes, bracket classes, \Q...\E, group names) to know where each byte stands, and
// measures every construct the way the engine does, so both agree on where things end.
#include "pattern_prepass.hpp"

#include <cstddef>

namespace quorvel::detail {
namespace {

constexpr long kNoValue = -1;          // an escape that stands for no single byte
constexpr long kFirstHighByte = 0x80;  // bytes from here on get case-folded in Latin-1 mode
constexpr long kLastByte = 0xFF;       // larger escapes are refused by the engine anyway

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}
bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (!is_ascii(c)) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the character that starts at s[i]: a complete UTF-8 sequence, else one byte.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  }
  if (n == 1 || s.size() - i < n) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

struct Escape {
  std::size_t length;  // bytes from the backslash on
  long value;          // the code it stands for, or kNoValue
};

// The escape whose backslash is s[i], measured as the engine reads it: octal takes up to
// three digits (\1 to \7 only with a second one, else they would be back-references), \x
// two hex digits or {hex}. Anything malformed counts as the backslash and one character,
// and is left for the engine to refuse.
Escape read_escape(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i + 1 >= n) return {1, kNoValue};
  const char c = s[i + 1];
  if (is_octal(c) && (c == '0' || (i + 2 < n && is_octal(s[i + 2])))) {
    std::size_t length = 2;
    long value = c - '0';
    while (length < 4 && i + length < n && is_octal(s[i + length])) {
      value = value * 8 + (s[i + length] - '0');
      ++length;
    }
    return {length, value};
  }
  if (c == 'x' && i + 2 < n) {
    if (s[i + 2] == '{') {
      std::size_t j = i + 3;
      long value = 0;
      for (; j < n && hex_digit(s[j]) >= 0; ++j) {
        if (value <= kLastByte) value = value * 16 + hex_digit(s[j]);  // larger is refused
      }
      if (j > i + 3 && j < n && s[j] == '}') return {j + 1 - i, value};
    } else if (i + 3 < n && hex_digit(s[i + 2]) >= 0 && hex_digit(s[i + 3]) >= 0) {
      return {4, hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3])};
    }
  }
  return {2, kNoValue};
}

class Prepass {
 public:
  explicit Prepass(std::string_view pattern) : s_(pattern) { out_.text.reserve(s_.size() + 16); }

  std::optional<PreparedPattern> run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        if (!escape()) return std::nullopt;
      } else if (c == '[') {
        if (!bracket()) return std::nullopt;
      } else if (c == '(' &&
                 (s_.substr(i_).starts_with("(?P") || s_.substr(i_).starts_with("(?<"))) {
        group_name();
      } else if (!is_ascii(c)) {
        wrap_character();
      } else {
        if (c == '^' || c == '$') out_.has_text_anchors = true;
        out_.text += c;
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  void wrap(std::string_view piece) {
    out_.text += "(?-i:";
    out_.text += piece;
    out_.text += ')';
  }

  void wrap_character() {
    const std::size_t length = char_length(s_, i_);
    wrap(s_.substr(i_, length));
    i_ += length;
  }

  // Outside brackets, at a backslash.
  bool escape() {
    if (i_ + 1 < s_.size()) {
      const char next = s_[i_ + 1];
      if (next == 'p' || next == 'P' || !is_ascii(next)) return false;
      if (next == 'Q') {
        i_ += 2;
        quoted();
        return true;
      }
      if (next == 'A' || next == 'z') out_.has_text_anchors = true;
    }
    const Escape e = read_escape(s_, i_);
    const std::string_view piece = s_.substr(i_, e.length);
    if (e.value >= kFirstHighByte && e.value <= kLastByte) {
      wrap(piece);
    } else {
      out_.text += piece;
    }
    i_ += e.length;
    return true;
  }

  // Just after \Q. The engine ends the section at the first \E, or at the end of the
  // pattern. A section of ASCII only is copied as it is; otherwise it is split so that
  // each non-ASCII character stands outside it, wrapped, and \Q resumes for the ASCII.
  void quoted() {
    const std::size_t end = s_.find("\\E", i_);
    const std::string_view body = s_.substr(i_, end == std::string_view::npos ? s_.npos : end - i_);
    i_ = end == std::string_view::npos ? s_.size() : end + 2;
    if (all_ascii(body)) {
      out_.text += "\\Q";
      out_.text += body;
      if (end != std::string_view::npos) out_.text += "\\E";
      return;
    }
    bool open = false;
    for (std::size_t j = 0; j < body.size();) {
      if (is_ascii(body[j])) {
        if (!open) out_.text += "\\Q";
        open = true;
        out_.text += body[j++];
      } else {
        if (open) out_.text += "\\E";
        open = false;
        const std::size_t length = char_length(body, j);
        wrap(body.substr(j, length));
        j += length;
      }
    }
    if (open) out_.text += "\\E";
  }

  // At "(?P" or "(?<": a group name runs to the first '>' and is never text to match, so it
  // is copied untouched; the engine checks it.
  void group_name() {
    const std::size_t close = s_.find('>', i_);
    const std::size_t stop = close == std::string_view::npos ? s_.size() : close + 1;
    out_.text += s_.substr(i_, stop - i_);
    i_ = stop;
  }

  // At '['. A ']' right after "[" or "[^" is a member; "[:" opens a named class when a
  // ":]" follows anywhere later, as the engine reads it.
  bool bracket() {
    out_.text += '[';
    ++i_;
    if (i_ < s_.size() && s_[i_] == '^') {
      out_.text += '^';
      ++i_;
    }
    bool first = true;
    while (i_ < s_.size() && (s_[i_] != ']' || first)) {
      first = false;
      const char c = s_[i_];
      if (c == '[' && s_.size() - i_ > 2 && s_[i_ + 1] == ':') {
        const std::size_t close = s_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          const std::string_view name = s_.substr(i_, close + 2 - i_);
          if (!all_ascii(name)) return false;
          out_.text += name;
          i_ = close + 2;
          continue;
        }
      }
      if (c == '\\') {
        if (i_ + 1 < s_.size()) {
          const char next = s_[i_ + 1];
          if (next == 'p' || next == 'P' || !is_ascii(next)) return false;
        }
        // An escaped byte above 0x7F stays as written: a member cannot be wrapped, and
        // under case-insensitivity it also admits its Latin-1 case partner.
        const Escape e = read_escape(s_, i_);
        out_.text += s_.substr(i_, e.length);
        i_ += e.length;
        continue;
      }
      if (!is_ascii(c)) return false;
      out_.text += c;
      ++i_;
    }
    if (i_ < s_.size()) {
      out_.text += ']';
      ++i_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  PreparedPattern out_;
};

}  // namespace

std::optional<PreparedPattern> prepare_pattern(std::string_view pattern) {
  return Prepass(pattern).run();
}

}  // namespace quorvel::detail
