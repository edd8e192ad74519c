// Large ordinary reads of a mapped file's bytes, for the bulk scans (indexing, filtering)
// that would otherwise pay for the first touch of every page of a fresh map.
#pragma once

#include <cstddef>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// Reads exactly `size` bytes at `offset` into `buffer`. Bytes past the file's current
// end (a truncation by another program) read as zeros, as they do through the map.
// False on a read error.
bool read_fully(int fd, char* buffer, std::size_t size, ByteOffset offset) noexcept;

}  // namespace quorvel
