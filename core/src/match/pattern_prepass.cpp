// The pattern pre-pass of pattern_prepass.hpp. It reads just enough of the engine's syntax
// (escapes, bracket classes, \Q...\E, group names) to know where each byte stands, and
// measures every construct the way the engine does, so both agree on where things end.
#include "match/pattern_prepass.hpp"

#include <bitset>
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
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
  long value;          // the byte it stands for, or kNoValue
};

// The escape whose backslash is s[i], measured as the engine reads it: octal takes up to
// three digits (\1 to \7 only with a second one, else they would be back-references), \x
// two hex digits or {hex}; \n \r \t \a \f \v and an escaped ASCII symbol stand for one byte.
// Anything malformed counts as the backslash and one character. No value means the engine
// reads something else there (\d, \b, \Q...) or refuses it (a code above 0xFF too).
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
    return {length, value <= kLastByte ? value : kNoValue};
  }
  if (c == 'x') {
    if (i + 2 < n && s[i + 2] == '{') {
      std::size_t j = i + 3;
      long value = 0;
      for (; j < n && hex_digit(s[j]) >= 0; ++j) {
        if (value <= kLastByte) value = value * 16 + hex_digit(s[j]);  // larger is refused
      }
      if (j > i + 3 && j < n && s[j] == '}') {
        return {j + 1 - i, value <= kLastByte ? value : kNoValue};
      }
    } else if (i + 3 < n && hex_digit(s[i + 2]) >= 0 && hex_digit(s[i + 3]) >= 0) {
      return {4, hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3])};
    }
    return {2, kNoValue};
  }
  switch (c) {
    case 'n':
      return {2, '\n'};
    case 'r':
      return {2, '\r'};
    case 't':
      return {2, '\t'};
    case 'a':
      return {2, '\a'};
    case 'f':
      return {2, '\f'};
    case 'v':
      return {2, '\v'};
    default:
      break;
  }
  if (is_ascii(c) && !is_alnum(c)) return {2, static_cast<unsigned char>(c)};
  return {2, kNoValue};
}

enum class Reading {
  ok,       // the engine takes the class
  invalid,  // the engine refuses the class
  refused,  // a Unicode class or a non-ASCII byte inside: the pre-pass refuses the pattern
};

// A bracket class as the engine reads it, its members split at 0x80.
struct BracketClass {
  std::size_t end = 0;    // just past its closing ']'
  bool negated = false;   // "[^"
  bool all_high = false;  // a member such as \W or [:^alpha:] holds every byte above 0x7F
  std::string ascii;      // the members' bytes below 0x80, written out again as members
  std::bitset<128> high;  // the members' bytes from 0x80 on, 0x80 at bit 0
};

// A byte as a class member that means the same in any place of a class.
void append_class_byte(std::string& out, long b) {
  if (b < kFirstHighByte && is_alnum(static_cast<char>(b))) {
    out += static_cast<char>(b);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void append_class_range(std::string& out, long lo, long hi) {
  append_class_byte(out, lo);
  if (hi == lo) return;
  out += '-';
  append_class_byte(out, hi);
}

void add_range(BracketClass& cls, long lo, long hi) {
  if (lo < kFirstHighByte) append_class_range(cls.ascii, lo, hi < kFirstHighByte ? hi : 0x7F);
  for (long b = lo < kFirstHighByte ? kFirstHighByte : lo; b <= hi; ++b) {
    cls.high.set(static_cast<std::size_t>(b - kFirstHighByte));
  }
}

bool is_class_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "ascii", "blank", "cntrl",
                                                "digit", "graph", "lower", "print", "punct",
                                                "space", "upper", "word",  "xdigit"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

struct ClassChar {
  Reading reading;
  std::size_t length;
  long value;
};

// The single character of a class at s[i]: a member, or either end of a range.
ClassChar class_char(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {Reading::invalid, 0, kNoValue};  // no closing ']'
  const char c = s[i];
  if (c != '\\') {
    if (!is_ascii(c)) return {Reading::refused, 0, kNoValue};
    return {Reading::ok, 1, static_cast<unsigned char>(c)};
  }
  if (i + 1 < s.size()) {
    const char next = s[i + 1];
    if (next == 'p' || next == 'P' || !is_ascii(next)) return {Reading::refused, 0, kNoValue};
  }
  const Escape e = read_escape(s, i);
  return {e.value == kNoValue ? Reading::invalid : Reading::ok, e.length, e.value};
}

// The class whose '[' is s[start], read member by member as the engine does: a ']' right
// after "[" or "[^" is a member; "[:" opens a named class when a ":]" follows anywhere later
// (an unknown name is refused); \d \s \w and their capitals are classes; anything else is a
// character, or a range when a '-' and something other than ']' follow it.
Reading read_class(std::string_view s, std::size_t start, BracketClass& cls) {
  const std::size_t n = s.size();
  std::size_t i = start + 1;
  if (i < n && s[i] == '^') {
    cls.negated = true;
    ++i;
  }
  for (bool first = true; i < n && (s[i] != ']' || first); first = false) {
    if (n - i > 2 && s[i] == '[' && s[i + 1] == ':') {
      const std::size_t close = s.find(":]", i + 2);
      if (close != std::string_view::npos) {
        const std::string_view whole = s.substr(i, close + 2 - i);
        if (!all_ascii(whole)) return Reading::refused;
        std::string_view name = s.substr(i + 2, close - i - 2);
        const bool negated = name.starts_with('^');
        if (negated) name.remove_prefix(1);
        if (!is_class_name(name)) return Reading::invalid;
        cls.all_high = cls.all_high || negated;
        cls.ascii += whole;
        i = close + 2;
        continue;
      }
    }
    if (n - i >= 2 && s[i] == '\\' && std::string_view("dDsSwW").find(s[i + 1]) != s.npos) {
      cls.all_high = cls.all_high || (s[i + 1] >= 'A' && s[i + 1] <= 'Z');
      cls.ascii += s.substr(i, 2);
      i += 2;
      continue;
    }
    const ClassChar lo = class_char(s, i);
    if (lo.reading != Reading::ok) return lo.reading;
    i += lo.length;
    long hi = lo.value;
    if (n - i >= 2 && s[i] == '-' && s[i + 1] != ']') {
      const ClassChar end = class_char(s, i + 1);
      if (end.reading != Reading::ok) return end.reading;
      if (end.value < lo.value) return Reading::invalid;
      i += 1 + end.length;
      hi = end.value;
    }
    add_range(cls, lo.value, hi);
  }
  if (i >= n) return Reading::invalid;  // no closing ']'
  cls.end = i + 1;
  return Reading::ok;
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
    if (e.value >= kFirstHighByte) {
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

  // At '['. A class without bytes above 0x7F, or with all of them through \W or the like,
  // means the same whatever the case folding, and is copied as it is.
  bool bracket() {
    BracketClass cls;
    switch (read_class(s_, i_, cls)) {
      case Reading::refused:
        return false;
      case Reading::invalid:
        // The engine stops at this class whatever follows, so the rest goes unchanged.
        out_.text += s_.substr(i_);
        i_ = s_.size();
        return true;
      case Reading::ok:
        break;
    }
    if (cls.high.none() || cls.all_high) {
      out_.text += s_.substr(i_, cls.end - i_);
    } else {
      split_class(cls);
    }
    i_ = cls.end;
    return true;
  }

  // The engine folds a class's bytes above 0x7F too when ignoring case, and "(?-i:...)" cannot
  // go inside a class. So the class becomes its ASCII part, folded or not as the flags in force
  // say, or its high part with folding off. The engine folds a class before it negates it, so
  // a negated class's ASCII part stays a negated class, with every high byte added to what it
  // leaves out; its high part is what the members leave of 0x80-0xFF.
  void split_class(const BracketClass& cls) {
    std::string ascii;
    if (cls.negated) {
      ascii = "[^" + cls.ascii + "\\x80-\\xFF]";
    } else if (!cls.ascii.empty()) {
      ascii = "[" + cls.ascii + "]";
    }
    const std::bitset<128> high_bytes = cls.negated ? ~cls.high : cls.high;
    std::string high;
    if (high_bytes.any()) {
      high = "(?-i:[";
      for (std::size_t b = 0; b < high_bytes.size(); ++b) {
        if (!high_bytes[b]) continue;
        const std::size_t first = b;
        while (b + 1 < high_bytes.size() && high_bytes[b + 1]) ++b;
        append_class_range(high, static_cast<long>(first) + kFirstHighByte,
                           static_cast<long>(b) + kFirstHighByte);
      }
      high += "])";
    }
    if (ascii.empty() || high.empty()) {
      out_.text += ascii + high;  // one class or one group: a quantifier after it takes it all
    } else {
      out_.text += "(?:" + ascii + '|' + high + ')';
    }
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
