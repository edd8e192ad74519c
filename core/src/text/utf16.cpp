// UTF-16 sniffing and transcoding. A run of ASCII units is copied eight at a time; the rest
// goes unit by unit.
#include "quorvel/core/text/utf16.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

constexpr std::uint16_t kReplacement = 0xFFFD;

// The sample is judged a KiB at a time, so that a stretch of one kind in a sample of
// another shows; a short remainder is judged with the KiB before it.
constexpr std::size_t kWindowBytes = 1024;
constexpr std::size_t kLeastWindowBytes = 256;

// The windows of a piece of `size` bytes: window k begins at k * kWindowBytes, and the
// last takes in a remainder too short to be judged alone.
std::size_t window_of(std::size_t offset, std::size_t size) {
  const std::size_t full = size / kWindowBytes;
  const bool short_tail = size % kWindowBytes < kLeastWindowBytes && full > 0;
  const std::size_t last = short_tail ? full - 1 : full;
  return std::min(offset / kWindowBytes, last);
}

// Control characters that text does not hold: NUL and the C0 controls but for tab, line
// feed, vertical tab, form feed, carriage return and escape (colours in a log), and DEL.
bool stray_control(std::uint32_t c) {
  if (c == 0x7F) return true;
  if (c >= 0x20) return false;
  return c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B;
}

// Whether some window of `piece` reads as UTF-8 text: fewer than one byte in eight is a
// stray control or outside a valid sequence. UTF-16 never does (its ASCII and Latin text
// is half NUL bytes, other scripts' high bytes are controls or make no valid sequence), so
// one such window says the text is not UTF-16. A sequence cut at the piece's end is not
// judged.
bool reads_as_utf8_somewhere(Bytes piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::size_t window = 0;
  std::size_t bad = 0;
  auto close_window = [&](std::size_t end) {
    const std::size_t begin = window * kWindowBytes;
    const bool clean = bad * 8 < end - begin;
    ++window;
    bad = 0;
    return clean;
  };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t at = window_of(i, n);
    if (at != window) {
      if (close_window(at * kWindowBytes)) return true;
    }
    const unsigned char c = p[i];
    std::size_t length = 1;
    bool valid = true;
    if (c < 0x80) {
      valid = !stray_control(c);
    } else {
      length = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
      if (length == 0) {
        valid = false;
        length = 1;
      } else if (i + length > n) {
        break;
      } else {
        // The second byte's range rules out overlong forms, surrogates and code points
        // past U+10FFFF.
        const unsigned char c1 = p[i + 1];
        const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        valid = c1 >= low && c1 <= high;
        for (std::size_t k = 2; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
        if (!valid) length = 1;
      }
    }
    if (!valid) ++bad;
    i += length;
  }
  return n > 0 && close_window(n);
}

// The sample read as UTF-16 in one byte order: whether all of it is text, and how many of
// its units are ASCII text.
struct Reading {
  bool text = true;
  std::size_t ascii = 0;

  // Takes in `piece`, which begins at an even offset of the text. Text has no U+FFFE (a
  // byte-order mark read backwards) or U+FFFF, and in every window at most one unit in 32
  // that text does not hold: a stray control, a C1 control, or a lone surrogate (one that
  // is not half of a pair; a piece may begin with the low half, or end with the high half,
  // of a pair cut at its edge). A damaged unit here and there does not make text binary:
  // the conversion makes it U+FFFD.
  void read(Bytes piece, bool big_endian) {
    if (!text) return;
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size() & ~std::size_t{1};
    std::size_t window = 0;
    std::size_t units = 0;
    std::size_t odd = 0;  // units text does not hold
    bool high_waiting = false;
    for (std::size_t i = 0; i < n; i += 2) {
      if (const std::size_t at = window_of(i, n); at != window) {
        if (odd * 32 > units) return fail();
        window = at;
        units = odd = 0;
      }
      const auto u =
          static_cast<std::uint16_t>(big_endian ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]);
      ++units;
      const bool high = u >= 0xD800 && u <= 0xDBFF;
      const bool low = u >= 0xDC00 && u <= 0xDFFF;
      // A high surrogate not followed by a low one, or a low one after no high one.
      if (high_waiting != low && !(low && i == 0)) ++odd;
      high_waiting = high;
      if (u == 0xFFFE || u == 0xFFFF) return fail();
      if (stray_control(u) || (u >= 0x80 && u <= 0x9F)) ++odd;
      if (u < 0x7F && !stray_control(u)) ++ascii;
    }
    if (odd * 32 > units) fail();
  }
  void fail() { text = false; }
};

void put_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

TextEncoding sniff_encoding(Bytes head) {
  return sniff_encoding(std::span<const Bytes>(&head, 1));
}

TextEncoding sniff_encoding(std::span<const Bytes> pieces) {
  if (pieces.empty()) return TextEncoding::Utf8;
  const Bytes head = pieces.front();
  if (head.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    if (b0 == 0xFF && b1 == 0xFE) return TextEncoding::Utf16LE;
    if (b0 == 0xFE && b1 == 0xFF) return TextEncoding::Utf16BE;
  }
  std::size_t units = 0;
  for (const Bytes piece : pieces) units += piece.size() / 2;
  if (units < 4) return TextEncoding::Utf8;
  for (const Bytes piece : pieces) {
    if (reads_as_utf8_somewhere(piece)) return TextEncoding::Utf8;
  }
  Reading le;
  Reading be;
  for (const Bytes piece : pieces) {
    le.read(piece, false);
    be.read(piece, true);
  }
  // Text in one order reads as a scatter of other scripts in the other, which may be valid
  // too: the order whose reading holds more ASCII is the text's, and a log in any script
  // holds some (line feeds, digits, spaces), which the wrong order's reading hardly does.
  // A few units prove nothing: at least 16 must be ASCII, or nine in ten of a short sample.
  auto wins = [units](const Reading& one, const Reading& other) {
    const bool enough = one.ascii >= 16 || one.ascii * 10 >= units * 9;
    return one.text && enough && one.ascii * 64 >= units &&
           (!other.text || one.ascii > other.ascii);
  };
  if (wins(le, be)) return TextEncoding::Utf16LE;
  if (wins(be, le)) return TextEncoding::Utf16BE;
  return TextEncoding::Utf8;
}

void Utf16ToUtf8::unit(std::uint16_t u, std::string& out) {
  if (at_start_) {
    at_start_ = false;
    if (u == 0xFEFF) return;
  }
  if (held_high_ != 0) {
    if (u >= 0xDC00 && u <= 0xDFFF) {
      put_utf8(0x10000 + ((static_cast<std::uint32_t>(held_high_) - 0xD800) << 10) + (u - 0xDC00),
               out);
      held_high_ = 0;
      return;
    }
    put_utf8(kReplacement, out);
    held_high_ = 0;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    held_high_ = u;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    put_utf8(kReplacement, out);
  } else {
    put_utf8(u, out);
  }
}

void Utf16ToUtf8::feed(Bytes in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size();
  auto unit_at = [this](unsigned char a, unsigned char b) {
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
  };
  if (held_byte_ >= 0 && n > 0) {
    unit(unit_at(static_cast<unsigned char>(held_byte_), p[0]), out);
    held_byte_ = -1;
    ++p;
    --n;
  }
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i + 1 < n) {
    // Eight ASCII units at once: every high byte NUL and every low byte below 0x80.
    if (held_high_ == 0 && !at_start_ && i + 16 <= n) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      const std::uint64_t high = big_endian_ ? 0x00FF00FF00FF00FFull : 0xFF00FF00FF00FF00ull;
      const std::uint64_t low_top = big_endian_ ? 0x8000800080008000ull : 0x0080008000800080ull;
      if (((a | b) & (high | low_top)) == 0) {
        const std::size_t at = out.size();
        out.resize(at + 8);
        char* o = out.data() + at;
        const std::size_t k = big_endian_ ? 1 : 0;
        for (std::size_t j = 0; j < 8; ++j) o[j] = static_cast<char>(p[i + 2 * j + k]);
        i += 16;
        continue;
      }
    }
    unit(unit_at(p[i], p[i + 1]), out);
    i += 2;
  }
  if (i < n) held_byte_ = p[i];
}

void Utf16ToUtf8::finish(std::string& out) {
  if (held_high_ != 0) put_utf8(kReplacement, out);
  if (held_byte_ >= 0) put_utf8(kReplacement, out);
  held_high_ = 0;
  held_byte_ = -1;
}

}  // namespace quorvel
