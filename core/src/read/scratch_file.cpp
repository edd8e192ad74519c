// The free space the scratch file sees: the file system's, or what a test said it is
// (read/detail/decode_seams.hpp).
#include "read/scratch_file.hpp"

#include <atomic>
#include <limits>

#include "quorvel/core/read/detail/decode_seams.hpp"

namespace quorvel {
namespace {

constexpr ByteCount kAsked = std::numeric_limits<ByteCount>::max();
std::atomic<ByteCount> g_free_space{kAsked};  // kAsked: the file system answers

std::optional<ByteCount> told_free() {
  const ByteCount free = g_free_space.load(std::memory_order_relaxed);
  if (free == kAsked) return std::nullopt;
  return free;
}

}  // namespace

std::optional<ByteCount> free_in(const std::string& folder) {
  if (auto told = told_free()) return told;
  struct statvfs vfs {};
  if (statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<ByteCount>(vfs.f_bavail) * vfs.f_frsize;
}

std::optional<ByteCount> free_at(int fd) {
  if (auto told = told_free()) return told;
  struct statvfs vfs {};
  if (fstatvfs(fd, &vfs) != 0) return std::nullopt;
  return static_cast<ByteCount>(vfs.f_bavail) * vfs.f_frsize;
}

namespace detail {

void set_free_space(std::optional<ByteCount> free) {
  g_free_space.store(free.value_or(kAsked), std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace quorvel
