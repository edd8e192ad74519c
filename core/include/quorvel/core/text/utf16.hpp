// Telling UTF-16 text by a sample of it, and turning it into UTF-8 one buffer at a time.
// decode_source.hpp runs it over a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

enum class TextEncoding {
  Utf8,  // taken as it is: any bytes
  Utf16LE,
  Utf16BE,
};

// A text's head that sniff_encoding is given, and the stretches of its rest that may be
// added to it.
inline constexpr std::size_t kEncodingHeadBytes = 64 * 1024;
inline constexpr std::size_t kEncodingSliceBytes = 4096;

// The encoding a sample of a text shows: `pieces` are stretches of it, each beginning at an
// even offset, the first at its start. UTF-16 by a byte-order mark (FF FE, FE FF) at the
// start. Without one, UTF-16 in the byte order in which the whole sample reads as text while
// no stretch of it reads as UTF-8 (judged a KiB at a time): at least 4 whole units; no
// U+FFFE or U+FFFF; in every KiB at most one unit in 32 a lone surrogate or a control (NUL,
// C0 but tab, line feeds, form feed, carriage return and escape, DEL, C1); and at least one
// unit in 64 ASCII text, and 16 (or nine in ten of a shorter sample), more than in the other
// order. Otherwise Utf8, which takes the bytes as they are.
TextEncoding sniff_encoding(std::span<const Bytes> pieces);
// The same, of a text's head alone.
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
