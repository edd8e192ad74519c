// Export of a view through one 1 MiB buffer (export_writer.hpp, which also opens the
// target). A run of lines that lie one after another in the file, each ended by a bare LF,
// already reads exactly as the output does: a short run is copied into the buffer in one
// piece, so short runs leave in large writes, and a long one is copied by the kernel from
// the file itself without passing through the map. Short runs close together are read from
// the file in one piece first: copied out of the map instead, every page of a fresh map
// would be touched for the first time, which made a first export take twice as long as the
// next. A line that ends otherwise is copied with its own LF. A source truncated under the
// export fails it: the map would hand out zeros for the lost lines. A decoded text's whole
// export is the text itself, copied as it is.
#include "quorvel/core/write/export.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "read/file_reads.hpp"
#include "write/export_writer.hpp"

namespace quorvel {
namespace {

using detail::BufferedWriter;
using detail::Kind;
using detail::SourceWatch;

// Just past the text of the view's last line, its LF and one CR before it left out: the
// source must still hold that much.
ByteOffset text_end(Bytes bytes, const View& view) {
  ByteOffset end = std::min<ByteOffset>(view.end(), bytes.size());
  if (end > 0 && bytes[end - 1] == '\n') --end;
  if (end > 0 && bytes[end - 1] == '\r') --end;
  return end;
}

// The file's bytes around short runs, read ahead in one piece for as many of the
// runs that follow as fit in kReadAheadBytes.
class ReadAhead {
 public:
  static constexpr std::size_t kReadAheadBytes = 1024 * 1024;

  explicit ReadAhead(int fd)
      : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kReadAheadBytes)) {}

  // Whether a run of this size is read this way: longer plain ones are copied by the
  // kernel, longer others written from the map.
  static bool takes(const LineRun& run) { return run.end - run.start < kExportCopyBytes; }

  // The bytes of the cursor's run (which takes() takes), read with those of the runs after
  // it when they are not yet; null when the file cannot be read.
  const char* bytes_of(const View::Cursor& at) {
    const LineRun& run = at.run();
    if (run.start < start_ || run.end > start_ + filled_) {
      ByteOffset end = run.end;
      View::Cursor next = at;
      for (next.advance();
           next.valid() && takes(next.run()) && next.run().end - run.start <= kReadAheadBytes;
           next.advance()) {
        end = next.run().end;
      }
      const auto size = static_cast<std::size_t>(end - run.start);
      if (!read_fully(fd_, buffer_.get(), size, run.start)) {
        filled_ = 0;
        return nullptr;
      }
      start_ = run.start;
      filled_ = size;
    }
    return buffer_.get() + (run.start - start_);
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  ByteOffset start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

ByteCount export_bytes(const View& view, Bytes bytes) {
  ByteCount total = 0;
  for (auto c = View::Cursor::at_line(view, 0); c.valid(); c.advance()) {
    const LineRun& run = c.run();
    const ByteOffset end = std::min<ByteOffset>(run.end, bytes.size());
    if (run.plain) {
      // Only the file's last line can lack its LF: looking at every run's last byte would
      // touch every page of the map.
      const bool lf = end < bytes.size() || (end > run.start && bytes[end - 1] == '\n');
      total += (run.end - run.start) + (lf ? 0 : 1);
      continue;
    }
    walk_run(bytes, run, [&](const LineSpan& span) {
      total += ByteCount{span.length} + 1;
      return true;
    });
  }
  return total;
}

std::variant<std::uint64_t, ExportError> export_lines(const FileMap& map, const View& view,
                                                      const std::string& out,
                                                      const WorkControl& control) {
  return detail::write_to_target(
      map, out, [&](int fd) { return export_lines_to(fd, map, view, control); }, control);
}

std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view,
                                                         const WorkControl& control) {
  const Bytes bytes = map.bytes();
  // The view is in file order: its last line reaches furthest into the file.
  SourceWatch source(map, text_end(bytes, view));
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  BufferedWriter writer(fd, source, control);
  std::optional<ExportError> error;
  static constexpr char kLf = '\n';
  // A plain run's bytes are its output, but for the LF a last line without one lacks: a
  // long one is copied by the kernel, the rest of it through the map.
  auto write_plain = [&](const LineRun& run) {
    auto copied = writer.copy_from_file(map, run.start, run.end - run.start);
    if (auto* failed = std::get_if<ExportError>(&copied)) {
      error = *failed;
      return false;
    }
    const ByteOffset done = run.start + std::get<std::size_t>(copied);
    if (done < run.end && (error = writer.append(bytes.data() + done, run.end - done))) {
      return false;
    }
    return run.end < bytes.size() || bytes[run.end - 1] == '\n' ||
           !(error = writer.append(&kLf, 1));
  };
  // Any other run line by line, each line with an LF of its own.
  auto write_lines = [&](const LineRun& run) { return !(error = writer.append_run(bytes, run)); };
  // A short run read ahead from the file; from the map when the read fails.
  ReadAhead ahead(map.fd());
  auto write_short = [&](const View::Cursor& at) {
    const LineRun& run = at.run();
    const char* data = ahead.bytes_of(at);
    if (!data) return run.plain ? write_plain(run) : write_lines(run);
    const auto size = static_cast<std::size_t>(run.end - run.start);
    return !(error = writer.append_run(Bytes(data, size), {0, size, run.lines, 0, run.plain}));
  };
  for (auto c = View::Cursor::at_line(view, 0); c.valid(); c.advance()) {
    const LineRun& run = c.run();
    const bool written = ReadAhead::takes(run) ? write_short(c)
                         : run.plain           ? write_plain(run)
                                               : write_lines(run);
    if (!written) break;
  }
  if (!error) error = writer.flush();
  if (error) return *error;
  // The last look: lines written from the map since the one before may have been zeros.
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  if (control.stopped()) return ExportError{Kind::Stopped, 0};
  return static_cast<std::uint64_t>(view.size());
}

std::variant<std::uint64_t, ExportError> export_text(const FileMap& map, const std::string& out,
                                                     const WorkControl& control) {
  return detail::write_to_target(
      map, out, [&](int fd) { return export_text_to(fd, map, control); }, control);
}

std::variant<std::uint64_t, ExportError> export_text_to(int fd, const FileMap& map,
                                                        const WorkControl& control) {
  const Bytes bytes = map.bytes();
  SourceWatch source(map, bytes.size());
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  BufferedWriter writer(fd, source, control);
  // The kernel copies what it can; what it cannot goes from the map, a buffer's worth per
  // write so that a stop is seen between them.
  auto copied = writer.copy_from_file(map, 0, bytes.size());
  if (auto* failed = std::get_if<ExportError>(&copied)) return *failed;
  for (std::size_t done = std::get<std::size_t>(copied); done < bytes.size();) {
    const std::size_t piece = std::min(kExportBufferBytes, bytes.size() - done);
    if (auto error = writer.append(bytes.data() + done, piece)) return *error;
    done += piece;
  }
  if (auto error = writer.flush()) return *error;
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  if (control.stopped()) return ExportError{Kind::Stopped, 0};
  return static_cast<std::uint64_t>(bytes.size());
}

}  // namespace quorvel
