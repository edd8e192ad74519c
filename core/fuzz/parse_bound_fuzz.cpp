// Fuzzes the reading of From/To texts (range_bounds.hpp): no input may crash or hit
// undefined behaviour, and whatever is accepted must agree with is_blank and format_utc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/range_bounds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<quorvel::Timestamp> bound = quorvel::parse_bound(text);
  const bool blank = quorvel::is_blank(text);
  if (bound && blank) std::abort();  // a blank text is an absent bound, never a time
  if (bound) {
    // The UTC text of any accepted time reads back as that time, so long as its year
    // has no minus sign (which the reader cannot take).
    const std::string shown = quorvel::format_utc(*bound);
    if (shown.front() != '-' && quorvel::parse_bound(shown) != bound) std::abort();
  }
  return 0;
}
