// Telling UTF-16 text by its first bytes, and turning it into UTF-8 one buffer at a time.
// decode_source.hpp runs it over a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvel/core/types.hpp"

namespace quorvel {

enum class TextEncoding {
  Utf8,  // taken as it is: any bytes
  Utf16LE,
  Utf16BE,
};

inline constexpr std::size_t kEncodingSniffBytes = 4096;  // the head sniff_encoding looks at

// The encoding `head` (a text's first bytes, up to kEncodingSniffBytes) shows: UTF-16 by a
// byte-order mark (FF FE, FE FF), or without one when there are at least 4 whole code units
// and, of the units, at least 90% have their high byte NUL and at least 90% have a low byte
// that is printable ASCII, tab, CR or LF (ASCII text in UTF-16). Otherwise Utf8.
TextEncoding sniff_encoding(Bytes head);

// UTF-16 in, UTF-8 out, in pieces cut anywhere (inside a code unit, between surrogates).
// A byte-order mark at the start is dropped; a lone surrogate, or an odd last byte, becomes
// U+FFFD.
class Utf16ToUtf8 {
 public:
  explicit Utf16ToUtf8(TextEncoding from) : big_endian_(from == TextEncoding::Utf16BE) {}

  // Appends the UTF-8 of `in` to `out`, holding back a cut code unit or high surrogate.
  void feed(Bytes in, std::string& out);
  // Appends what was held back, as U+FFFD; the text is complete.
  void finish(std::string& out);

 private:
  void unit(std::uint16_t u, std::string& out);
  bool big_endian_;
  bool at_start_ = true;
  int held_byte_ = -1;           // the first byte of a cut code unit, or -1
  std::uint16_t held_high_ = 0;  // a high surrogate waiting for its low one, or 0
};

}  // namespace quorvel
