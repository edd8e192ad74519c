// What each worker of a filter on the data-parallel pool (parallel_blocks.hpp) keeps for
// itself: its own copy of the matcher, since threads sharing one compiled expression run
// slower than one each, its read buffer, and room for its results. Private to core.
#pragma once

#include <cstddef>
#include <vector>

#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/view/view_runs.hpp"
#include "read/file_reads.hpp"

namespace quorvel::detail {

struct FilterWorker {
  explicit FilterWorker(const Matcher& rules) : matcher(rules) {}

  // The file's bytes [from, from + size): read into the buffer through `fd` when there is
  // one and the stretch is at most `most` long (or the read fails), else as the map `bytes`
  // holds them.
  Bytes read(int fd, Bytes bytes, ByteOffset from, std::size_t size, std::size_t most) {
    if (fd >= 0 && size <= most) {
      if (buffer.size() < size) buffer.resize(size);
      if (read_fully(fd, buffer.data(), size, from)) return Bytes(buffer.data(), size);
    }
    return bytes.substr(from, size);
  }

  Matcher matcher;
  std::vector<char> buffer;
  SpanList spans;
  std::vector<LineRun> runs;
};

}  // namespace quorvel::detail
