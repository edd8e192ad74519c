// Vectorised single-byte search and counting over raw bytes, chosen at run time for
// the processor (AVX2, SSE2, or plain code).
#pragma once

#include <cstddef>

namespace quorvel::byte_scan {

// First occurrence of `byte` in [begin, end), or end.
const char* find_byte(const char* begin, const char* end, char byte) noexcept;

// Number of line feeds in [begin, end).
std::size_t count_newlines(const char* begin, const char* end) noexcept;

// Pointer just after the n-th line feed (n >= 1) in [begin, end), or end when
// there are fewer than n.
const char* after_nth_newline(const char* begin, const char* end, std::size_t n) noexcept;

}  // namespace quorvel::byte_scan
