// Filtering a file straight into an export, for a one-off slice of a file that is not held
// open: without a view to keep, nothing needs the line index, so the file is read once
// instead of three times (index, filter, export). Pieces of a few MiB, cut at line
// starts found by each worker itself, are filtered on the data-parallel pool; a worker that
// is done waits for the pieces before its own to be written, then writes its own, so the
// output is in file order and only one piece per worker is held.
#include <cstring>
#include <new>

#include "base/in_order.hpp"
#include "base/parallel_blocks.hpp"
#include "quorvel/core/view/block_filter.hpp"
#include "quorvel/core/write/export.hpp"
#include "read/file_reads.hpp"
#include "view/filter_worker.hpp"
#include "write/export_writer.hpp"
#include "write/matching_export.hpp"

namespace quorvel {
namespace {

using detail::BufferedWriter;
using detail::FilterWorker;
using detail::Kind;
using detail::SourceWatch;

// The first line start at or after `at` in the file: `at` itself when a line ends just
// before it. Looked for in `read` (the file's bytes from `read_from`) where it can be, so
// that the map is touched only for lines longer than a read.
ByteOffset line_start_from(Bytes bytes, Bytes read, ByteOffset read_from, ByteOffset at) {
  if (at == 0 || at >= bytes.size()) return std::min<ByteOffset>(at, bytes.size());
  if (at - 1 >= read_from && at - 1 < read_from + read.size()) {
    const std::size_t i = at - 1 - read_from;
    if (const void* lf = std::memchr(read.data() + i, '\n', read.size() - i)) {
      return read_from + static_cast<ByteOffset>(static_cast<const char*>(lf) - read.data()) + 1;
    }
    if (read_from + read.size() >= bytes.size()) return bytes.size();
  }
  const void* lf = std::memchr(bytes.data() + at - 1, '\n', bytes.size() - (at - 1));
  return lf ? static_cast<ByteOffset>(static_cast<const char*>(lf) - bytes.data()) + 1
            : bytes.size();
}

// The end of the text of a run's last line: its LF and one CR before it left out.
ByteOffset text_end_of(Bytes piece, const LineRun& run) {
  ByteOffset end = run.end;
  if (end > run.start && piece[end - 1] == '\n') --end;
  if (end > run.start && piece[end - 1] == '\r') --end;
  return end;
}

}  // namespace

namespace detail {

std::variant<std::uint64_t, ExportError> export_matching_to(int fd, const FileMap& map,
                                                            const Matcher& matcher,
                                                            const WorkControl& control,
                                                            const PieceSizes& sizes) {
  const Bytes bytes = map.bytes();
  SourceWatch source(map, 0);
  BufferedWriter writer(fd, source, control);
  // Pieces are written in their turns, so these change only in a turn.
  struct Written {
    std::optional<ExportError> error;
    std::uint64_t lines = 0;
  } turns;
  detail::InOrder order;

  // A piece's runs (offsets within the piece), written as export_lines writes runs of a view.
  auto write_runs = [&](Bytes piece, ByteOffset base, const std::vector<LineRun>& runs) {
    std::optional<ExportError> error;
    for (const LineRun& run : runs) {
      if ((error = writer.append_run(piece, run))) return error;
      turns.lines += run.lines;
    }
    // The source must still hold every line written so far, up to the last one's text.
    if (!runs.empty()) source.need(base + text_end_of(piece, runs.back()));
    return error;
  };

  auto make_worker = [&] { return FilterWorker(matcher); };
  const std::size_t pieces = (bytes.size() + sizes.piece - 1) / sizes.piece;
  parallel_blocks(pieces, make_worker, [&](FilterWorker& worker, std::size_t p) {
    // Every piece takes its turn, failed or not, so that no worker waits for ever.
    std::optional<ExportError> failed;
    Bytes piece;
    ByteOffset from = 0;
    worker.runs.clear();
    if (!control.stopped()) {
      try {
        // One read covers the piece, the byte before it and a tail past it: both of its
        // ends are found in it unless a line is longer than the tail.
        const ByteOffset read_from = p == 0 ? 0 : p * sizes.piece - 1;
        const ByteOffset read_to =
            std::min<ByteOffset>(bytes.size(), (p + 1) * sizes.piece + sizes.tail);
        const auto read_size = static_cast<std::size_t>(read_to - read_from);
        if (worker.buffer.size() < read_size) worker.buffer.resize(read_size);
        Bytes read;
        if (read_fully(map.fd(), worker.buffer.data(), read_size, read_from)) {
          read = Bytes(worker.buffer.data(), read_size);
        }
        from = line_start_from(bytes, read, read_from, p * sizes.piece);
        const ByteOffset to = line_start_from(bytes, read, read_from, (p + 1) * sizes.piece);
        const auto size = static_cast<std::size_t>(to - from);
        piece = !read.empty() && from >= read_from && to <= read_to
                    ? read.substr(from - read_from, size)
                    : worker.read(map.fd(), bytes, from, size, sizes.max_read);
        filter_buffer_runs(piece, 0, std::nullopt, worker.matcher, worker.spans, worker.runs);
      } catch (const std::bad_alloc&) {
        failed = ExportError{Kind::Write, ENOMEM};
      }
    }
    order.in_turn(p, [&] {
      if (!turns.error) turns.error = failed;
      if (!turns.error && !control.stopped()) turns.error = write_runs(piece, from, worker.runs);
    });
  });
  if (!turns.error) turns.error = writer.flush();
  if (turns.error) return *turns.error;
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  if (control.stopped()) return ExportError{Kind::Stopped, 0};
  return turns.lines;
}

}  // namespace detail

std::variant<std::uint64_t, ExportError> export_matching_to(int fd, const FileMap& map,
                                                            const Matcher& matcher,
                                                            const WorkControl& control) {
  return detail::export_matching_to(fd, map, matcher, control, {});
}

std::variant<std::uint64_t, ExportError> export_matching(const FileMap& map, const Matcher& matcher,
                                                         const std::string& out,
                                                         const WorkControl& control) {
  return detail::write_to_target(
      map, out, [&](int fd) { return export_matching_to(fd, map, matcher, control); }, control);
}

}  // namespace quorvel
