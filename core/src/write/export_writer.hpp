// The parts of an export that do not depend on where its lines come from: the write
// buffer with its looks at the source and the stop flag, and the target (a file replaced
// whole through a temporary beside it, or a FIFO, a device or a shared file written as
// it is). Private to core: export.cpp writes views with them, matching_export.cpp lines
// filtered as they are read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quorvel/core/view/view_runs.hpp"
#include "quorvel/core/write/export.hpp"

namespace quorvel::detail {

using Kind = ExportError::Kind;

// Output between two looks at the source's size: an fstat per small write would slow every
// export for a fault that fails it anyway.
constexpr std::size_t kTruncationCheckBytes = 1024 * 1024;

// The most one kernel copy moves before the stop flag is read again: a few milliseconds.
constexpr std::size_t kCopyPieceBytes = 8 * 1024 * 1024;

// Whether the source still holds every byte of the lines being exported. A truncation by another
// program turns the map's pages past the new end into zeros (and a write() straight from
// them into EFAULT), so the lines could no longer be written as they were.
// A file cut and grown back again still reads zeros where the map was repaired.
class SourceWatch {
 public:
  SourceWatch(const FileMap& map, ByteOffset needed) : map_(map), needed_(needed) {}

  // A streamed export learns how far its lines reach as it goes.
  void need(ByteOffset needed) { needed_ = needed; }

  bool intact() const {
    if (needed_ == 0) return true;  // nothing to lose
    if (map_.zeroed_from() < needed_) return false;
    struct stat source {};
    if (fstat(map_.fd(), &source) != 0) return true;  // no answer: the writes will tell
    return static_cast<ByteCount>(source.st_size) >= needed_;
  }

 private:
  const FileMap& map_;
  ByteOffset needed_;  // end of the text of the last line to export
};

// Writes all of [data, data + size); on failure, the error to report.
std::optional<ExportError> write_all(int fd, const char* data, std::size_t size, Kind on_zero);

// Copies the file's bytes [offset, offset + size) to `out` in the kernel. Returns how many
// were copied: fewer when the pair of files cannot be copied this way, and the caller
// writes the rest from the map. The file ending before the range does is a truncation.
std::variant<std::size_t, ExportError> copy_range(int out, const FileMap& map, ByteOffset offset,
                                                  std::size_t size);

// The write buffer, and between the pieces it writes, the looks at the source's size, the
// count of bytes written and the look at the stop flag.
class BufferedWriter {
 public:
  BufferedWriter(int fd, const SourceWatch& source, const WorkControl& control)
      : fd_(fd),
        source_(source),
        control_(control),
        buffer_(std::make_unique_for_overwrite<char[]>(kExportBufferBytes)) {}

  std::optional<ExportError> append(const char* data, std::size_t size) {
    if (used_ + size > kExportBufferBytes) {
      if (auto error = flush()) return error;
    }
    if (size >= kExportBufferBytes) return wrote(size, write_all(fd_, data, size, Kind::ZeroWhole));
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return std::nullopt;
  }

  // Copies up to `size` of the file's bytes from `offset` past the buffer, in pieces of
  // kCopyPieceBytes; how many were copied (see copy_range).
  std::variant<std::size_t, ExportError> copy_from_file(const FileMap& map, ByteOffset offset,
                                                        std::size_t size) {
    if (size < kExportCopyBytes) return std::size_t{0};
    if (auto error = flush()) return *error;
    std::size_t done = 0;
    while (done < size) {
      const std::size_t piece = std::min(kCopyPieceBytes, size - done);
      auto copied = copy_range(fd_, map, offset + done, piece);
      if (auto* failed = std::get_if<ExportError>(&copied)) return *wrote(0, *failed);
      const std::size_t n = std::get<std::size_t>(copied);
      done += n;
      if (auto error = wrote(n, std::nullopt)) return *error;
      if (n < piece) break;  // not for this pair of files: the rest goes through the map
    }
    return done;
  }

  // The lines of `run` (offsets within `held`, which holds all of its bytes) as an export
  // writes them: a plain run whole, with an LF added when its last line has none; any
  // other line by line, each with an LF of its own.
  std::optional<ExportError> append_run(Bytes held, const LineRun& run) {
    static constexpr char kLf = '\n';
    std::optional<ExportError> error;
    if (run.plain) {
      const auto size = static_cast<std::size_t>(run.end - run.start);
      if ((error = append(held.data() + run.start, size))) return error;
      return held[run.end - 1] == '\n' ? std::nullopt : append(&kLf, 1);
    }
    walk_run(held, run, [&](const LineSpan& span) {
      if ((error = append(held.data() + span.offset, span.length))) return false;
      return !(error = append(&kLf, 1));
    });
    return error;
  }

  std::optional<ExportError> flush() {
    const std::size_t used = used_;
    used_ = 0;
    return wrote(used, write_all(fd_, buffer_.get(), used, Kind::ZeroBuffer));
  }

 private:
  // The outcome of writing `size` bytes, once the source has been looked at when it is
  // due: a write that failed because the source was cut (EFAULT from the map) reports the
  // cut; one that succeeded counts as done, and ends the export when it is to stop.
  std::optional<ExportError> wrote(std::size_t size, std::optional<ExportError> error) {
    if (!error && size > 0) control_.add(size);
    unchecked_ += size;
    if (!error && unchecked_ < kTruncationCheckBytes) return stop_error();
    unchecked_ = 0;
    if (!source_.intact()) return ExportError{Kind::Truncated, 0};
    return error ? error : stop_error();
  }

  std::optional<ExportError> stop_error() const {
    if (!control_.stopped()) return std::nullopt;
    return ExportError{Kind::Stopped, 0};
  }

  int fd_;
  const SourceWatch& source_;
  const WorkControl& control_;
  std::size_t unchecked_ = 0;  // written since the source's size was last looked at
  std::size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// Writes an export's lines into an open target; the number of lines written.
using LinesWriter = std::function<std::variant<std::uint64_t, ExportError>(int fd)>;

// Opens the target `out` as export_lines describes (links followed, the mapped file itself
// refused, a file replaced whole through a ReplacementFile beside it or written in place,
// other targets written as they are) and has `write` fill it.
std::variant<std::uint64_t, ExportError> write_to_target(const FileMap& map, const std::string& out,
                                                         const LinesWriter& write,
                                                         const WorkControl& control);

}  // namespace quorvel::detail
