// For tests only: what the decoding of a compressed or UTF-16 log takes from outside, made
// to say what a test needs: how long its reads of the file are, so that one ends at any
// offset, and how much room the disk has, so that a full disk is shown on any machine.
#pragma once

#include <cstddef>
#include <optional>

#include "quorvel/core/base/types.hpp"

namespace quorvel::detail {

// From now on the decoding reads the file `bytes` at a time; 0 goes back to its own size.
// Not to be called while a file is decoded.
void set_decode_read_bytes(std::size_t bytes);

// From now on every look at the free space where decoded or merged text goes answers
// `free` bytes (a text being written reckons its writes off that, as it does off a real
// first look); none asks the file system again. Not to be called while a text is written.
void set_free_space(std::optional<ByteCount> free);

}  // namespace quorvel::detail
