// Reading what memory the system can still give this process, and booking a view's
// arrays against it.
#include "view/memory_budget.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "quorvel/core/view/detail/view_memory.hpp"

namespace quorvel {
namespace {

// for_views reads this once per budget: a nonzero value becomes a fixed limit, so charge never
// asks the system; budgets already made keep whatever limit they were given.
std::atomic<ByteCount> g_test_limit{0};  // 0: none

// The whole of a small file (procfs and cgroup files report no size); none when it
// cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  // Reads until read returns 0, because a short read is not the end of the file and procfs reports
  // no size to read up to.
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Skips leading blanks and parses the leading decimal digits, ignoring what follows: "  512 kB"
// gives 512, while "max", an empty string or a number too large for ByteCount gives none.
std::optional<ByteCount> parse_count(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  ByteCount value = 0;
  const auto [end, error] = std::from_chars(text.data() + begin, text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + begin) return std::nullopt;
  return value;
}

// The text after `key` on the line that starts with it.
std::optional<std::string_view> line_after(std::string_view text, std::string_view key) {
  // Only the first line that starts with `key` counts; a last line without a newline is still
  // looked at, since `lf` is clamped to the text's end.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, lf - at);
    if (line.starts_with(key)) return line.substr(key.size());
    at = lf + 1;
  }
  return std::nullopt;
}

// Stops at the largest ByteCount instead of wrapping: max - 1 plus 5 gives max.
ByteCount saturating_add(ByteCount a, ByteCount b) {
  return a > std::numeric_limits<ByteCount>::max() - b ? std::numeric_limits<ByteCount>::max()
                                                       : a + b;
}

}  // namespace

std::optional<ByteCount> kib_field(std::string_view text, std::string_view name) {
  const auto rest = line_after(text, std::string(name) + ":");
  const auto kib = rest ? parse_count(*rest) : std::nullopt;
  // Refuses a count whose product with 1024 would not fit, so the result never wraps.
  if (!kib || *kib > std::numeric_limits<ByteCount>::max() / 1024) return std::nullopt;
  return *kib * 1024;
}

std::optional<ByteCount> cgroup_room(const std::string& root, std::string_view self) {
  // The cgroup path follows "0::" on that line, e.g. "0::/user.slice/app".
  const auto path = line_after(self, "0::");  // the unified (v2) hierarchy
  if (!path) return std::nullopt;
  std::optional<ByteCount> least;
  std::string dir(*path);
  for (;;) {
    // The root cgroup is the mount itself, so "/" adds nothing to `root`.
    const std::string at = root + (dir == "/" ? "" : dir);
    const auto max = read_text(at + "/memory.max");
    const auto limit = max ? parse_count(*max) : std::nullopt;  // none also for "max"
    if (limit) {
      const auto current = read_text(at + "/memory.current");
      const auto stat = read_text(at + "/memory.stat");
      const auto inactive_file = stat ? line_after(*stat, "inactive_file ") : std::nullopt;
      const ByteCount charged = current ? parse_count(*current).value_or(0) : 0;
      const ByteCount reclaimable = inactive_file ? parse_count(*inactive_file).value_or(0) : 0;
      // Inactive file pages can be dropped at once, so they do not count as used: current 900 MiB
      // less 300 MiB inactive is 600 MiB used, which leaves 424 MiB under a 1 GiB max. An
      // unreadable file counts as 0.
      const ByteCount used = charged > reclaimable ? charged - reclaimable : 0;
      const ByteCount room = *limit > used ? *limit - used : 0;
      least = std::min(least.value_or(room), room);
    }
    if (dir.empty() || dir == "/") break;
    // Climbs one level: "/a/b" becomes "/a", then "/a" becomes "/" (the erase keeps at least the
    // first slash), and the loop ends after reading the root.
    dir.erase(std::max<std::size_t>(dir.rfind('/'), 1));
  }
  return least;
}

std::optional<ByteCount> available_memory() {
  std::optional<ByteCount> least;
  auto take = [&](std::optional<ByteCount> room) {
    if (room) least = std::min(least.value_or(*room), *room);
  };
  if (const auto meminfo = read_text("/proc/meminfo")) take(kib_field(*meminfo, "MemAvailable"));
  if (const auto self = read_text("/proc/self/cgroup")) take(cgroup_room("/sys/fs/cgroup", *self));
  const auto status = read_text("/proc/self/status");
  // For each set soft limit, the room is that limit less the current VmSize or VmData; an
  // unreadable status counts as nothing used.
  for (const auto& [resource, field] : {std::pair{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const ByteCount used = status ? kib_field(*status, field).value_or(0) : 0;
    take(limit.rlim_cur > used ? limit.rlim_cur - used : 0);
  }
  return least;
}

MemoryBudget MemoryBudget::for_views() {
  const ByteCount test_limit = g_test_limit.load();
  return MemoryBudget(test_limit ? std::optional(test_limit) : std::nullopt);
}

bool MemoryBudget::charge(ByteCount bytes) {
  std::lock_guard lock(mutex_);
  // Once exceeded, every later charge fails without changing charged_.
  if (exceeded_.load(std::memory_order_relaxed)) return false;
  const ByteCount wanted = saturating_add(charged_, bytes);
  // asked_ keeps the largest total ever wanted, refused ones included, for asked() to report.
  asked_ = std::max(asked_, wanted);
  if (!limit_ && wanted > kUnmeteredBytes) {
    // What is charged so far is already out of the figures the system gives now.
    const auto room = available_memory();
    // The system is read once, on the first charge past kUnmeteredBytes, and the limit stays fixed
    // after that. For example, 60 MiB charged and 800 MiB of room give 60 + 700 = 760 MiB. With no
    // figure at all, the limit is the largest ByteCount.
    limit_ =
        room ? saturating_add(charged_, *room - *room / 8) : std::numeric_limits<ByteCount>::max();
  }
  if (limit_ && wanted > *limit_) {
    exceeded_.store(true, std::memory_order_relaxed);
    return false;
  }
  charged_ = wanted;
  return true;
}

void MemoryBudget::release(ByteCount bytes) {
  std::lock_guard lock(mutex_);
  // Releasing more than is charged leaves 0 rather than wrapping.
  charged_ -= std::min(charged_, bytes);
}

void MemoryBudget::refuse() {
  std::lock_guard lock(mutex_);
  refused_ = true;
  exceeded_.store(true, std::memory_order_relaxed);
}

ByteCount MemoryBudget::limit() const {
  std::lock_guard lock(mutex_);
  // Also 0 while no limit has been set.
  return refused_ ? 0 : limit_.value_or(0);
}

ByteCount MemoryBudget::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

namespace detail {

void set_view_memory_limit(ByteCount bytes) {
  g_test_limit.store(bytes);
}

}  // namespace detail
}  // namespace quorvel
