// Fuzzes the time layout extractors (time_layouts.hpp) against their RE2 references on
// arbitrary bytes: the first byte picks the layout and the file's month, the rest is the
// line. They must agree, and no input may crash or hit undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "quorvel/core/time/time_layouts.hpp"
#include "reference_extractors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto layouts = quorvel::time_layouts();
  const quorvel::TimeLayout layout = layouts[data[0] % layouts.size()].layout;
  const quorvel::YearContext year{2024, 1u + static_cast<std::uint32_t>(data[0] / 16 % 12)};
  const quorvel::Bytes line(reinterpret_cast<const char*>(data + 1), size - 1);
  if (quorvel::layout_timestamp(layout, year, line) !=
      quorvel::detail::reference_layout_timestamp(layout, year, line)) {
    std::abort();
  }
  return 0;
}
