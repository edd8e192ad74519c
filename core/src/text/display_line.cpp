// Lossy UTF-8 decoding of one line for display, with the 2000-byte cut. Decoding stops
// as soon as the cut is certain, so a line of hundreds of megabytes costs no more than
// a short one.
#include "quorvel/core/text/display_line.hpp"

#include <cstdint>
#include <cstring>

namespace quorvel {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEllipsis[] = "\xE2\x80\xA6";     // U+2026

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at p (1 to 4), or 0 with `consumed` set to the
// length of the maximal ill-formed subpart to replace with one U+FFFD.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end,
                            std::size_t& consumed) {
  const unsigned char lead = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : is_continuation(c);
    if (!ok) break;
  }
  if (i == need + 1) return need + 1;
  consumed = i;
  return 0;
}

}  // namespace

void append_display_line(std::string& out, Bytes line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = p + line.size();
  std::size_t written = 0;  // bytes of display text produced so far for this line
  out.reserve(out.size() + std::min<std::size_t>(line.size(), kDisplayLimit) + 3);
  while (p < end) {
    // Runs of ASCII are copied whole, up to the limit.
    const unsigned char* run = p;
    const unsigned char* run_end = p + std::min<std::size_t>(end - p, kDisplayLimit + 1 - written);
    while (run < run_end && *run < 0x80) ++run;
    if (run > p) {
      const auto n = static_cast<std::size_t>(run - p);
      if (written + n > kDisplayLimit) {
        out.append(reinterpret_cast<const char*>(p), kDisplayLimit - written);
        out.append(kEllipsis);
        return;
      }
      out.append(reinterpret_cast<const char*>(p), n);
      written += n;
      p = run;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(p, end, consumed);
    const char* piece = len ? reinterpret_cast<const char*>(p) : kReplacement;
    const std::size_t piece_len = len ? len : 3;
    if (written + piece_len > kDisplayLimit) {
      out.append(kEllipsis);
      return;
    }
    out.append(piece, piece_len);
    written += piece_len;
    p += len ? len : consumed;
  }
}

std::string decode_lossy(Bytes text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string out;
  out.reserve(text.size());
  while (p < end) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(p, end, consumed);
    if (len) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      out.append(kReplacement);
      p += consumed;
    }
  }
  return out;
}

DecodeStep decode_step(Bytes text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t consumed = 0;
  const std::size_t len = sequence_length(p, p + text.size(), consumed);
  return len ? DecodeStep{len, false} : DecodeStep{consumed, true};
}

std::string display_line(Bytes line) {
  std::string out;
  append_display_line(out, line);
  return out;
}

}  // namespace quorvel
