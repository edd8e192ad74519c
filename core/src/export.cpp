// Export of a view through one 8 KiB buffer. Each line is copied once, from the map into
// the buffer; a run of lines that lie one after another in the file, each ended by a bare
// LF, already reads exactly as the output does, so a long run is written as one piece,
// copied by the kernel from the file itself without passing through the map. A source
// truncated under the export fails it: the map would hand out zeros for the lost lines.
#include "quorvel/core/export.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

// Output between two looks at the source's size: an fstat costs about a tenth of an 8 KiB
// write, so one per flush would slow every export for a fault that fails it anyway.
constexpr std::size_t kTruncationCheckBytes = 1024 * 1024;

// Whether the source still holds every byte of the view's lines. A truncation by another
// program turns the map's pages past the new end into zeros (and a write() straight from
// them into EFAULT), so the lines could no longer be written as they were.
// A file cut and grown back again still reads zeros where the map was repaired.
class SourceWatch {
 public:
  SourceWatch(const FileMap& map, ByteOffset needed) : map_(map), needed_(needed) {}

  bool intact() const {
    if (needed_ == 0) return true;  // nothing to lose
    if (map_.zeroed_from() < needed_) return false;
    struct stat source {};
    if (fstat(map_.fd(), &source) != 0) return true;  // no answer: the writes will tell
    return static_cast<ByteCount>(source.st_size) >= needed_;
  }

 private:
  const FileMap& map_;
  ByteOffset needed_;  // end of the view's last line
};

// Writes all of [data, data + size); on failure, the error to report.
std::optional<ExportError> write_all(int fd, const char* data, std::size_t size, Kind on_zero) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ExportError{Kind::Write, errno};
    if (n == 0) return ExportError{on_zero, 0};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Copies the file's bytes [offset, offset + size) to `out` in the kernel. Returns how many
// were copied: fewer when the pair of files cannot be copied this way, and the caller
// writes the rest from the map. The file ending before the range does is a truncation.
std::variant<std::size_t, ExportError> copy_range(int out, const FileMap& map, ByteOffset offset,
                                                  std::size_t size) {
  auto at = static_cast<off_t>(offset);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = sendfile(out, map.fd(), &at, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // not for this pair of files
    if (n < 0) return ExportError{Kind::Write, errno};
    if (n == 0) return ExportError{Kind::Truncated, 0};
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The 8 KiB buffer, and the looks at the source's size between the pieces it writes.
class BufferedWriter {
 public:
  BufferedWriter(int fd, const SourceWatch& source) : fd_(fd), source_(source) {}

  std::optional<ExportError> append(const char* data, std::size_t size) {
    if (used_ + size > kExportBufferBytes) {
      if (auto error = flush()) return error;
    }
    if (size >= kExportBufferBytes) return wrote(size, write_all(fd_, data, size, Kind::ZeroWhole));
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    return std::nullopt;
  }

  // Copies up to `size` of the file's bytes from `offset` past the buffer; how many were
  // copied (see copy_range).
  std::variant<std::size_t, ExportError> copy_from_file(const FileMap& map, ByteOffset offset,
                                                        std::size_t size) {
    if (size < kExportBufferBytes) return std::size_t{0};
    if (auto error = flush()) return *error;
    auto copied = copy_range(fd_, map, offset, size);
    if (auto* failed = std::get_if<ExportError>(&copied)) return *wrote(0, *failed);
    if (auto error = wrote(std::get<std::size_t>(copied), std::nullopt)) return *error;
    return copied;
  }

  std::optional<ExportError> flush() {
    const std::size_t used = used_;
    used_ = 0;
    return wrote(used, write_all(fd_, buffer_, used, Kind::ZeroBuffer));
  }

 private:
  // The outcome of writing `size` bytes, once the source has been looked at when it is
  // due: a write that failed because the source was cut (EFAULT from the map) reports the
  // cut.
  std::optional<ExportError> wrote(std::size_t size, std::optional<ExportError> error) {
    unchecked_ += size;
    if (!error && unchecked_ < kTruncationCheckBytes) return std::nullopt;
    unchecked_ = 0;
    if (!source_.intact()) return ExportError{Kind::Truncated, 0};
    return error;
  }

  int fd_;
  const SourceWatch& source_;
  std::size_t unchecked_ = 0;  // written since the source's size was last looked at
  std::size_t used_ = 0;
  char buffer_[kExportBufferBytes];
};

}  // namespace

std::variant<std::uint64_t, ExportError> export_lines(const FileMap& map, const View& view,
                                                      const std::string& out) {
  // Opened without O_TRUNC: the target is compared with the open file before anything
  // of it is cut. Opened without waiting, so that a FIFO nobody reads fails at once
  // (ENXIO) instead of holding the caller, and its lock, until a reader comes; the writes
  // that follow may wait for a reader that is there.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return ExportError{Kind::Create, errno};
  struct stat target {
  }, source{};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(fd, &target) != 0 ||
      fstat(map.fd(), &source) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    ::close(fd);
    return ExportError{Kind::SameFile, 0};
  }
  if (S_ISREG(target.st_mode) && ftruncate(fd, 0) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }

  auto written = export_lines_to(fd, map, view);
  ::close(fd);
  return written;
}

std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view) {
  const Bytes bytes = map.bytes();
  // The view is in file order: its last line reaches furthest into the file.
  const SourceWatch source(map, view.empty() ? 0 : view.back().offset + view.back().length);
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  BufferedWriter writer(fd, source);
  std::optional<ExportError> error;
  static constexpr char kLf = '\n';
  auto append_line = [&](const LineSpan& span, ByteOffset skip) {
    // `skip` bytes of this line's output were already copied from the file.
    if (skip < span.length) {
      error = writer.append(bytes.data() + span.offset + skip, span.length - skip);
      if (error) return false;
    }
    return !(error = writer.append(&kLf, 1));
  };
  // A run of lines whose file bytes, LFs included, equal the output: a line is known to
  // end with a bare LF when the next line of the view starts right after it. That is read
  // from the spans, so a long run is copied without its bytes passing through the map.
  std::size_t run_first = 0;                    // index of the run's first line
  auto flush_run = [&](std::size_t run_last) {  // one past the run's last line
    if (run_first >= run_last) return true;
    const ByteOffset start = view[run_first].offset;
    const ByteOffset end = view[run_last - 1].offset + view[run_last - 1].length + 1;
    auto copied = writer.copy_from_file(map, start, end - start);
    if (auto* failed = std::get_if<ExportError>(&copied)) {
      error = *failed;
      return false;
    }
    const ByteOffset done = start + std::get<std::size_t>(copied);
    for (std::size_t i = run_first; i < run_last; ++i) {
      const LineSpan& span = view[i];
      if (span.offset + span.length + 1 <= done) continue;
      if (!append_line(span, done > span.offset ? done - span.offset : 0)) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < view.size(); ++i) {
    const LineSpan& span = view[i];
    const ByteOffset after = span.offset + span.length + 1;
    if (i + 1 < view.size() && view[i + 1].offset == after) continue;  // the run goes on
    // Line i ends the run begun at run_first; its own LF may be CR LF or missing.
    if (!flush_run(i)) break;
    if (!append_line(span, 0)) break;
    run_first = i + 1;
  }
  if (!error) error = writer.flush();
  if (error) return *error;
  // The last look: lines written from the map since the one before may have been zeros.
  if (!source.intact()) return ExportError{Kind::Truncated, 0};
  return static_cast<std::uint64_t>(view.size());
}

}  // namespace quorvel
