// Scopes in which the decoding of compressed logs and the writing of decoded or merged text
// see what a test needs (read/detail/decode_seams.hpp): reads of a given length, a given room.
#pragma once

#include <cstddef>

#include "quorvel/core/read/detail/decode_seams.hpp"

namespace quorvel::test_support {

// The decoding reads the file `bytes` at a time while it lives.
class ReadsOf {
 public:
  explicit ReadsOf(std::size_t bytes) { detail::set_decode_read_bytes(bytes); }
  ~ReadsOf() { detail::set_decode_read_bytes(0); }
  ReadsOf(const ReadsOf&) = delete;
  ReadsOf& operator=(const ReadsOf&) = delete;
};

// Every look at free space answers `free` bytes while it lives.
class FreeSpace {
 public:
  explicit FreeSpace(ByteCount free) { detail::set_free_space(free); }
  ~FreeSpace() { detail::set_free_space(std::nullopt); }
  FreeSpace(const FreeSpace&) = delete;
  FreeSpace& operator=(const FreeSpace&) = delete;
};

}  // namespace quorvel::test_support
