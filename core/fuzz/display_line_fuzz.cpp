// Fuzzes the display text of a line (display_line.hpp): for any bytes the result is
// well-formed UTF-8 of at most 2000 bytes plus the three of the ellipsis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvel/core/text/display_line.hpp"

namespace {

constexpr std::size_t kMaxDisplayBytes = quorvel::kDisplayLimit + 3;  // text and "…"

// A strict UTF-8 check written apart from the decoder under test: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    std::size_t extra = 0;
    std::uint32_t code = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      ++p;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quorvel::Bytes line(reinterpret_cast<const char*>(data), size);
  const std::string shown = quorvel::display_line(line);
  if (!is_valid_utf8(shown) || shown.size() > kMaxDisplayBytes) std::abort();
  // Well-formed text within the limit is shown as it is.
  if (size <= quorvel::kDisplayLimit && is_valid_utf8(line) && shown != line) std::abort();
  // The appending form only ever adds to what is already there.
  std::string appended = "prefix";
  quorvel::append_display_line(appended, line);
  if (appended != "prefix" + shown) std::abort();
  return 0;
}
