// Export of a view through one 1 MiB buffer. A run of lines that lie one after another in
// the file, each ended by a bare LF, already reads exactly as the output does: a short run
// is copied into the buffer in one piece, so short runs leave in large writes, and a long
// one is copied by the kernel from the file itself without passing through the map. Short
// runs close together are read from the file in one piece first: copied out of the map
// instead, every page of a fresh map would be touched for the first time, which made a
// first export take twice as long as the next. A line that ends otherwise is copied with
// its own LF. A source
// truncated under the export fails it: the map would hand out zeros for the lost lines.
// A file target is written through a temporary file beside it, so that a stopped export
// leaves it as it was.
#include "quorvel/core/export.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "file_reads.hpp"

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

// Output between two looks at the source's size: an fstat per small write would slow every
// export for a fault that fails it anyway.
constexpr std::size_t kTruncationCheckBytes = 1024 * 1024;

// The most one kernel copy moves before the stop flag is read again: a few milliseconds.
constexpr std::size_t kCopyPieceBytes = 8 * 1024 * 1024;

constexpr int kLinkHops = 40;         // symbolic links followed to the target, as the kernel does
constexpr int kTemporaryNames = 100;  // names tried for the temporary file before giving up

// Just past the text of the view's last line, its LF and one CR before it left out: the
// source must still hold that much.
ByteOffset text_end(Bytes bytes, const View& view) {
  ByteOffset end = std::min<ByteOffset>(view.end(), bytes.size());
  if (end > 0 && bytes[end - 1] == '\n') --end;
  if (end > 0 && bytes[end - 1] == '\r') --end;
  return end;
}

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

// The file's bytes around short plain runs, read ahead in one piece for as many of the
// runs that follow as fit in kReadAheadBytes.
class ReadAhead {
 public:
  static constexpr std::size_t kReadAheadBytes = 1024 * 1024;

  explicit ReadAhead(int fd)
      : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kReadAheadBytes)) {}

  // Whether a run of this size is read this way: longer ones are copied by the kernel.
  static bool takes(const LineRun& run) {
    return run.plain && run.end - run.start < kExportCopyBytes;
  }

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

// The directory part of `path` with its last '/'; empty for a bare name.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to `path` lands on, with the symbolic links of its last component
// followed: a rename onto the link itself would cut it from the file it names.
std::string link_target(std::string path) {
  for (int hop = 0; hop < kLinkHops; ++hop) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char text[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return path;  // the open will tell
    const std::string target(text, static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : directory_of(path) + target;
  }
  return path;  // a loop: the open reports ELOOP
}

// A file made beside the target, to become it.
struct Temporary {
  int fd;
  std::string path;
};

// A new file in the directory of `target`; errno when none can be made.
std::variant<Temporary, int> create_beside(const std::string& target) {
  static std::atomic<unsigned> made{0};
  const std::string directory = directory_of(target);
  const auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".quorvel-export-%d-%u-%llx", static_cast<int>(getpid()),
                  made.fetch_add(1), clock);
    std::string path = directory + name;
    // 0644 less the umask, as the target itself would have been created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) return Temporary{fd, std::move(path)};
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Writes the export into `temporary` and moves it onto `target`: whole on success, the
// part written before a failure after one (as a write in place would have left it). A
// stop, seen during the writes or after the last one, removes it and leaves the target.
std::variant<std::uint64_t, ExportError> write_through(Temporary temporary,
                                                       const std::string& target,
                                                       const FileMap& map, const View& view,
                                                       const WorkControl& control) {
  auto written = export_lines_to(temporary.fd, map, view, control);
  ::close(temporary.fd);
  const auto* error = std::get_if<ExportError>(&written);
  if (error ? error->kind == Kind::Stopped : control.stopped()) {
    ::unlink(temporary.path.c_str());
    return ExportError{Kind::Stopped, 0};
  }
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.path.c_str());
    if (!error) return ExportError{Kind::Create, code};
  }
  return written;
}

// Writes the export into the open target `fd` itself (a FIFO or device, or a file that
// could not be replaced), emptying it first when `truncate`.
std::variant<std::uint64_t, ExportError> write_in_place(int fd, bool truncate, const FileMap& map,
                                                        const View& view,
                                                        const WorkControl& control) {
  // Opened without waiting; the writes that follow may wait for a reader that is there.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (truncate && ftruncate(fd, 0) != 0)) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  auto written = export_lines_to(fd, map, view, control);
  ::close(fd);
  return written;
}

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
  const std::string target = link_target(out);
  // Opened without creating it, so that what it is (the open file, a FIFO, a file to
  // replace) is known before anything is made or cut. Opened without waiting, so that a
  // FIFO nobody reads fails at once (ENXIO) instead of holding the caller, and its lock,
  // until a reader comes.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return ExportError{Kind::Create, errno};
    // What creating the name itself would have said of a name no file can have.
    if (target.empty()) return ExportError{Kind::Create, ENOENT};
    if (target.back() == '/') return ExportError{Kind::Create, EISDIR};
    auto temporary = create_beside(target);
    if (const int* code = std::get_if<int>(&temporary)) return ExportError{Kind::Create, *code};
    return write_through(std::move(std::get<Temporary>(temporary)), target, map, view, control);
  }
  struct stat existing {
  }, source{};
  if (fstat(fd, &existing) != 0 || fstat(map.fd(), &source) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
    ::close(fd);
    return ExportError{Kind::SameFile, 0};
  }
  if (!S_ISREG(existing.st_mode)) return write_in_place(fd, false, map, view, control);
  auto temporary = create_beside(target);
  if (std::holds_alternative<int>(temporary)) {
    // No file can be made beside it (a folder we may not write in): written in place, as
    // it always could be, at the cost of a stop leaving it cut.
    return write_in_place(fd, true, map, view, control);
  }
  ::close(fd);
  Temporary& made = std::get<Temporary>(temporary);
  // A file system that keeps no permission bits refuses; the export is as good without.
  [[maybe_unused]] const int kept = fchmod(made.fd, existing.st_mode & 07777);
  return write_through(std::move(made), target, map, view, control);
}

std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view,
                                                         const WorkControl& control) {
  const Bytes bytes = map.bytes();
  // The view is in file order: its last line reaches furthest into the file.
  const SourceWatch source(map, text_end(bytes, view));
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
  // Otherwise line by line, each with an LF of its own.
  auto write_lines = [&](const LineRun& run) {
    walk_run(bytes, run, [&](const LineSpan& span) {
      if ((error = writer.append(bytes.data() + span.offset, span.length))) return false;
      return !(error = writer.append(&kLf, 1));
    });
    return !error;
  };
  // A short plain run read ahead from the file, its LF added when it is the file's last
  // line and has none; from the map when the read fails.
  ReadAhead ahead(map.fd());
  auto write_short = [&](const View::Cursor& at) {
    const char* data = ahead.bytes_of(at);
    if (!data) return write_plain(at.run());
    const auto size = static_cast<std::size_t>(at.run().end - at.run().start);
    if ((error = writer.append(data, size))) return false;
    return data[size - 1] == '\n' || !(error = writer.append(&kLf, 1));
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

}  // namespace quorvel
