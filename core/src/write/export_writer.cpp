// Writing an export's bytes and choosing where they go: see export_writer.hpp.
#include "write/export_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include "write/replacement_file.hpp"

namespace quorvel::detail {
namespace {

constexpr int kLinkHops = 40;  // symbolic links followed to the target, as the kernel does

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// Writes the export into `made` and puts it in place of `target`: whole on success, the
// part written before a failure after one (as a write in place would have left it). A
// stop, seen during the writes or after the last one, discards it and leaves the target.
std::variant<std::uint64_t, ExportError> write_through(ReplacementFile made,
                                                       const std::string& target,
                                                       const LinesWriter& write,
                                                       const WorkControl& control) {
  auto written = write(made.fd());
  const auto* error = std::get_if<ExportError>(&written);
  if (error ? error->kind == Kind::Stopped : control.stopped()) {
    made.discard();
    return ExportError{Kind::Stopped, 0};
  }
  const int code = made.place(target);
  if (code != 0 && !error) return ExportError{Kind::Create, code};
  return written;
}

// Whether `made` can stand for the file `existing` in all but its content: the same owner
// and group, and its permission bits. Set-user-id, set-group-id and sticky bits are not
// carried over: they mean nothing on log text, and a set-id bit on a file now written by
// another user would lend that user's rights to whoever runs it.
bool takes_over(const ReplacementFile& made, const struct stat& existing) {
  struct stat own {};
  if (fstat(made.fd(), &own) != 0) return false;
  if ((own.st_uid != existing.st_uid || own.st_gid != existing.st_gid) &&
      fchown(made.fd(), existing.st_uid, existing.st_gid) != 0) {
    return false;
  }
  // A file system that keeps no permission bits refuses; the export is as good without.
  [[maybe_unused]] const int kept = fchmod(made.fd(), existing.st_mode & 0777);
  return true;
}

// Writes the export into the open target `fd` itself (a FIFO or device, or a file that
// could not be replaced), emptying it first when `truncate`.
std::variant<std::uint64_t, ExportError> write_in_place(int fd, const struct stat& existing,
                                                        bool truncate, const LinesWriter& write) {
  // Opened without waiting; the writes that follow may wait for a reader that is there.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (truncate && ftruncate(fd, 0) != 0)) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  // No set-id or sticky bit on its new content (see takes_over). Only its owner or root
  // may clear them; the kernel clears the set-id bits itself when anyone else writes.
  if (S_ISREG(existing.st_mode) && (existing.st_mode & 07000) != 0) {
    [[maybe_unused]] const int cleared = fchmod(fd, existing.st_mode & 0777);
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
  // Opened without creating it, so that what it is (the open file, a FIFO, a file to
  // replace) is known before anything is made or cut; through all of its links, those of
  // /dev/fd and /proc too, whose text ("pipe:[123]") names no path. Opened without
  // waiting, so that a FIFO nobody reads fails at once (ENXIO) instead of holding the
  // caller, and its lock, until a reader comes.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return ExportError{Kind::Create, errno};
    const std::string target = link_target(out);  // a link to a file yet to be made makes it
    // What creating the name itself would have said of a name no file can have.
    if (target.empty()) return ExportError{Kind::Create, ENOENT};
    if (target.back() == '/') return ExportError{Kind::Create, EISDIR};
    auto made = ReplacementFile::create(directory_of(target));
    if (const int* code = std::get_if<int>(&made)) return ExportError{Kind::Create, *code};
    return write_through(std::move(std::get<ReplacementFile>(made)), target, write, control);
  }
  struct stat existing {
  }, source{};
  if (fstat(fd, &existing) != 0 || fstat(map.fd(), &source) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  if (same_file(existing, source)) {
    ::close(fd);
    return ExportError{Kind::SameFile, 0};
  }
  if (!S_ISREG(existing.st_mode)) return write_in_place(fd, existing, false, write);
  // A file replaced is replaced under the name it has: a rename onto a link would cut
  // the link from it. One with other names (hard links) is written in place, so that
  // they all keep naming it; so is one reached through a link that no longer names it
  // (/proc/self/fd/N of a deleted file).
  const std::string target = link_target(out);
  struct stat named {};
  if (existing.st_nlink != 1 || stat(target.c_str(), &named) != 0 || !same_file(named, existing)) {
    return write_in_place(fd, existing, true, write);
  }
  auto made = ReplacementFile::create(directory_of(target));
  // No file can be made beside it (a folder we may not write in), or none that can be
  // given its owner (a file we may write but do not own): written in place, as it always
  // could be, at the cost of a stop leaving it cut.
  auto* file = std::get_if<ReplacementFile>(&made);
  if (file == nullptr || !takes_over(*file, existing)) {
    if (file != nullptr) file->discard();
    return write_in_place(fd, existing, true, write);
  }
  ::close(fd);
  return write_through(std::move(*file), target, write, control);
}

}  // namespace quorvel::detail
