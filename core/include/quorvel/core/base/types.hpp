// Names for the integers the engine passes around, so that a line number added
// to a byte offset reads as wrong in review. Positions live in line_index.hpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

using ByteOffset = std::uint64_t;  // position of a byte in the mapped file
using ByteCount = std::uint64_t;   // a length in bytes
using LineNumber = std::uint64_t;  // a line's number in the file, from 0
using LineCount = std::uint64_t;   // a number of lines
using SpanLength = std::uint32_t;  // length of one line's text in a LineSpan
using Timestamp = std::int64_t;    // whole seconds since 1970-01-01 00:00:00 UTC

// Raw bytes of the file; never decoded in the engine except for display.
using Bytes = std::string_view;

}  // namespace quorvel
