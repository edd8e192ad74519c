// The file an export replaces its target with: see replacement_file.hpp. Every such file is
// held under an flock by its writer from its making to its end, so that a folder's stale
// ones can be told from those still being written.
#include "write/replacement_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel::detail {
namespace {

constexpr std::string_view kPrefix = ".quorvel-export-";  // then the writer's pid, '-', the rest
constexpr int kTemporaryNames = 100;  // names tried for the file before giving up

std::atomic<bool> g_unnamed{true};

// A name for a file of ours that no other has had: the pid (which tells whether its writer
// still runs), a count and the clock (which tell apart the files of one pid, and of a pid
// used again).
std::string fresh_name() {
  static std::atomic<unsigned> made{0};
  const auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%d-%u-%llx", static_cast<int>(kPrefix.size()),
                kPrefix.data(), static_cast<int>(getpid()), made.fetch_add(1), clock);
  return name;
}

// The pid in a name of ours; none for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the files of ours in `directory` that their writers left when they were killed.
// One is left only when its pid runs no process (a pid used again keeps the file, which is
// harmless) and no process holds its lock (a writer in another pid namespace does); a
// name that no longer names the file whose lock was taken was placed by its writer.
void remove_stale(const std::string& directory) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return;
  const int folder = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const auto pid = writer_of(entry->d_name);
    if (!pid || kill(*pid, 0) == 0 || errno != ESRCH) continue;
    // Only a regular file is opened: opening a device may do something.
    struct stat named {
    }, held{};
    if (fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode)) {
      continue;
    }
    const int fd =
        openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named)) {
      unlinkat(folder, entry->d_name, 0);
    }
    ::close(fd);
  }
  closedir(listing);
}

// The path through which a descriptor's file is linked into a folder.
std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in `directory` that can be given a name later; -1 when the file system
// has none or /proc is missing (the caller then names one), else -errno.
int unnamed_in(const std::string& directory) {
  // 0644 less the umask, as the target itself would have been created.
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // No O_TMPFILE in this kernel (EISDIR) or this file system (EOPNOTSUPP, EINVAL).
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : -errno;
  }
  struct stat file {
  }, through_proc{};
  if (fstat(fd, &file) != 0 || stat(proc_path(fd).c_str(), &through_proc) != 0 ||
      !same_file(file, through_proc)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Creates a file of a fresh name in `directory`, locked: its name on success, else errno.
std::variant<std::pair<int, std::string>, int> named_in(const std::string& directory) {
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    std::string name = fresh_name();
    const std::string path = directory + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    // Where nothing can be locked, no cleaner can take it for stale either.
    if (flock(fd, LOCK_EX) != 0) return std::pair{fd, std::move(name)};
    // A cleaner of another pid namespace may have removed it before it was locked.
    struct stat file {
    }, named{};
    if (fstat(fd, &file) != 0 || (lstat(path.c_str(), &named) == 0 && same_file(file, named))) {
      return std::pair{fd, std::move(name)};
    }
    ::close(fd);
  }
  return EEXIST;
}

}  // namespace

std::variant<ReplacementFile, int> ReplacementFile::create(const std::string& directory) {
  remove_stale(directory);
  if (g_unnamed.load(std::memory_order_relaxed)) {
    const int fd = unnamed_in(directory);
    if (fd >= 0) {
      // Until it is placed it has no name; while it is placed, a name of ours for a moment.
      flock(fd, LOCK_EX);
      return ReplacementFile(fd, directory, {});
    }
    if (fd != -1) return -fd;
  }
  auto made = named_in(directory);
  if (const int* code = std::get_if<int>(&made)) return *code;
  auto& [fd, name] = std::get<std::pair<int, std::string>>(made);
  return ReplacementFile(fd, directory, std::move(name));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      directory_(std::move(other.directory_)),
      name_(std::exchange(other.name_, {})) {}

int ReplacementFile::place(const std::string& target) {
  // An unnamed file is linked under a name of ours first: linkat cannot replace a file.
  for (int attempt = 0; name_.empty() && attempt < kTemporaryNames; ++attempt) {
    std::string name = fresh_name();
    if (linkat(AT_FDCWD, proc_path(fd_).c_str(), AT_FDCWD, (directory_ + name).c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      name_ = std::move(name);
    } else if (errno != EEXIST) {
      const int code = errno;
      discard();
      return code;
    }
  }
  if (name_.empty()) {
    discard();
    return EEXIST;
  }
  // Renamed while still locked: a cleaner that takes the lock afterwards finds the name gone.
  if (::rename((directory_ + name_).c_str(), target.c_str()) != 0) {
    const int code = errno;
    discard();
    return code;
  }
  name_.clear();
  ::close(std::exchange(fd_, -1));
  return 0;
}

void ReplacementFile::discard() {
  if (!name_.empty()) ::unlink((directory_ + name_).c_str());
  name_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void allow_unnamed_files(bool allow) {
  g_unnamed.store(allow, std::memory_order_relaxed);
}

}  // namespace quorvel::detail
