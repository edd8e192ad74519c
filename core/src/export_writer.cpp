// Writing an export's bytes and choosing where they go: see export_writer.hpp.
#include "export_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace quorvel::detail {
namespace {

constexpr int kLinkHops = 40;         // symbolic links followed to the target, as the kernel does
constexpr int kTemporaryNames = 100;  // names tried for the temporary file before giving up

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
                                                       const LinesWriter& write,
                                                       const WorkControl& control) {
  auto written = write(temporary.fd);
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
std::variant<std::uint64_t, ExportError> write_in_place(int fd, bool truncate,
                                                        const LinesWriter& write) {
  // Opened without waiting; the writes that follow may wait for a reader that is there.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (truncate && ftruncate(fd, 0) != 0)) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  auto written = write(fd);
  ::close(fd);
  return written;
}

}  // namespace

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

std::variant<std::uint64_t, ExportError> write_to_target(const FileMap& map, const std::string& out,
                                                         const LinesWriter& write,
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
    return write_through(std::move(std::get<Temporary>(temporary)), target, write, control);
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
  if (!S_ISREG(existing.st_mode)) return write_in_place(fd, false, write);
  auto temporary = create_beside(target);
  if (std::holds_alternative<int>(temporary)) {
    // No file can be made beside it (a folder we may not write in): written in place, as
    // it always could be, at the cost of a stop leaving it cut.
    return write_in_place(fd, true, write);
  }
  ::close(fd);
  Temporary& made = std::get<Temporary>(temporary);
  // A file system that keeps no permission bits refuses; the export is as good without.
  [[maybe_unused]] const int kept = fchmod(made.fd, existing.st_mode & 07777);
  return write_through(std::move(made), target, write, control);
}

}  // namespace quorvel::detail
