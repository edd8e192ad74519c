// Fuzzes the JSON-lines timestamp reader (log_format.hpp) on arbitrary bytes: no input
// may crash, leak or hit undefined behaviour, and the per-format dispatch must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "quorvel/core/time/log_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quorvel::Bytes line(reinterpret_cast<const char*>(data), size);
  const std::optional<quorvel::Timestamp> ts = quorvel::json_line_timestamp(line);
  // The reader keeps scratch per thread; a second read must not see the first.
  if (quorvel::line_timestamp(quorvel::LogFormat::JsonLines, line) != ts) std::abort();
  return 0;
}
