// UTF-16 sniffing and transcoding. A run of ASCII units is copied eight at a time; the rest
// goes unit by unit.
#include "quorvel/core/utf16.hpp"

#include <cstring>

namespace quorvel {
namespace {

// Written in place of a lone surrogate, and in place of a single byte still waiting at the end of
// the input.
constexpr std::uint16_t kReplacement = 0xFFFD;

// Tab, CR and LF count as text along with visible ASCII, so multi-line logs still look like text
// to the sniffer.
bool printable(unsigned char c) {
  return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n';
}

// Encodes one code point as one to four UTF-8 bytes. For example, 0xE9 takes the two-byte branch:
// 0xC0|3 and 0x80|0x29 give C3 A9.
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

// A byte-order mark decides the encoding first. Otherwise the encoding is guessed from how NUL and
// printable bytes fall between the two halves of each unit.
TextEncoding sniff_encoding(Bytes head) {
  if (head.size() > kEncodingSniffBytes) head = head.substr(0, kEncodingSniffBytes);
  if (head.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    if (b0 == 0xFF && b1 == 0xFE) return TextEncoding::Utf16LE;
    if (b0 == 0xFE && b1 == 0xFF) return TextEncoding::Utf16BE;
  }
  const std::size_t units = head.size() / 2;
  // Fewer than eight bytes is too little to judge, so it counts as UTF-8.
  if (units < 4) return TextEncoding::Utf8;
  // nul[k], text[k]: units whose byte k of the pair is NUL, or printable ASCII.
  std::size_t nul[2] = {0, 0};
  std::size_t text[2] = {0, 0};
  for (std::size_t i = 0; i < units; ++i) {
    for (int k = 0; k < 2; ++k) {
      const auto b = static_cast<unsigned char>(head[2 * i + k]);
      nul[k] += b == 0;
      text[k] += printable(b);
    }
  }
  // The threshold is at least 90% of the units; with 10 units, n must be 9 or more.
  auto most = [units](std::size_t n) { return n * 10 >= units * 9; };
  // ASCII in little-endian UTF-16 has the text in byte 0 and NUL in byte 1; big-endian is the
  // mirror case.
  if (most(nul[1]) && most(text[0])) return TextEncoding::Utf16LE;
  if (most(nul[0]) && most(text[1])) return TextEncoding::Utf16BE;
  return TextEncoding::Utf8;
}

// A leading 0xFEFF is dropped only on the very first unit. For example, D83D then DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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
    // An unpaired high surrogate becomes U+FFFD, and the current unit is then handled on its own.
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
  // The byte held back from the previous chunk pairs with this chunk's first byte, so units may be
  // split across calls to feed.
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
      // OR-ing both words tests all sixteen bytes at once: every high byte must be zero and every
      // low byte below 0x80.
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
  // An odd trailing byte is kept for the next feed, or for finish.
  if (i < n) held_byte_ = p[i];
}

// Anything still pending at the end of the input becomes U+FFFD.
void Utf16ToUtf8::finish(std::string& out) {
  if (held_high_ != 0) put_utf8(kReplacement, out);
  if (held_byte_ >= 0) put_utf8(kReplacement, out);
  held_high_ = 0;
  held_byte_ = -1;
}

}  // namespace quorvel
