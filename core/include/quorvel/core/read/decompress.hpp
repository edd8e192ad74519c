// Telling a compressed file by its first bytes, and the streaming decoders that turn it
// back into its text one buffer at a time. Where the text goes is decode_source.hpp's.
#pragma once

#include <cstddef>
#include <memory>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

enum class Compression {
  None,
  Gzip,   // 1f 8b; members one after another are one text
  Zstd,   // 28 b5 2f fd, or a skippable frame (50..5f 2a 4d 18); frames one after another too
  Xz,     // fd '7zXZ' 00; streams one after another too
  Bzip2,  // 'BZh' and a block size digit; streams one after another too
};

// The compression `head` (a file's first bytes) announces; never looks at a name.
Compression sniff_compression(Bytes head);

// Lower-case name of a compression ("gzip", ...); "" for None.
const char* compression_name(Compression compression);

class Decompressor {
 public:
  enum class Status {
    More,     // call again: with more input, or with room for more output
    End,      // the last stream ended with the input, or with zero bytes padding it
    Damaged,  // the input is not a valid stream from here on, nor padding after one
  };
  struct Step {
    std::size_t used = 0;  // bytes of the input consumed
    std::size_t made = 0;  // bytes written to the output
    Status status = Status::More;
    // A member, frame or stream ended in this step and its check held: the text made so
    // far is vouched for.
    bool checked = false;
  };

  // The most input a step that uses and makes nothing may leave unused: the start of the
  // next member's magic number, which it must see whole.
  static constexpr std::size_t kMostLeft = 8;

  virtual ~Decompressor() = default;

  // Decodes from `in` into `out` (`room` bytes). `last`: no input follows `in`. A step that
  // uses and makes nothing wants more input: the caller gives `in` again with the input
  // that follows it appended. With `last` set it is a stream cut short.
  virtual Step run(Bytes in, char* out, std::size_t room, bool last) = 0;
};

// Which library inflates gzip: both give the same text; the benchmark compares them.
enum class GzipEngine {
  Isal,  // ISA-L's igzip: the fastest on x86-64 by measurement (bench/decode_bench.cpp)
  Zlib,
};

// A decoder of `compression` (not None); null when its library cannot start one.
std::unique_ptr<Decompressor> make_decompressor(Compression compression,
                                                GzipEngine gzip = GzipEngine::Isal);

}  // namespace quorvel
