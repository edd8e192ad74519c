// The memory a view may take while it is built, and where that figure comes from: the
// system's available memory, this process's cgroup and its own address-space and data
// limits, whichever leaves least. view.cpp charges it; tests set it in view/detail/view_memory.hpp.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// Memory this process can still take: the smallest of MemAvailable, the room under the
// memory.max of its cgroup (v2) and of every cgroup above it, and the room under
// RLIMIT_AS and RLIMIT_DATA. None when no such figure can be read.
std::optional<ByteCount> available_memory();

// The value of a "Name:   N kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<ByteCount> kib_field(std::string_view text, std::string_view name);

// The room left in the cgroup v2 tree mounted at `root` for the process whose
// /proc/self/cgroup reads `self`: memory.max less what is charged and cannot be
// reclaimed at once (memory.current less inactive file pages), the least over the
// process's cgroup and its parents. None where no cgroup sets a limit.
std::optional<ByteCount> cgroup_room(const std::string& root, std::string_view self);

// Bytes a view's arrays may hold at once, charged per allocation (never per line) by the
// threads that build it. A view that stays below kUnmeteredBytes never asks the system;
// past it the limit is what the system has left at that moment, less an eighth kept for
// the rest of the process.
class MemoryBudget {
 public:
  // Below this a view is not metered: reading the system's figures would cost more than
  // a small view takes to compute.
  static constexpr ByteCount kUnmeteredBytes = 64ull << 20;

  // A budget under the limit a test has set, or the system's.
  static MemoryBudget for_views();
  explicit MemoryBudget(std::optional<ByteCount> fixed_limit) : limit_(fixed_limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Books `bytes` more; false, and exceeded() from then on, when that passes the limit.
  bool charge(ByteCount bytes);
  void release(ByteCount bytes);
  // Marks the budget spent by an allocation the system refused (std::bad_alloc).
  void refuse();
  // Cheap enough to ask before every block.
  bool exceeded() const { return exceeded_.load(std::memory_order_relaxed); }

  // Once exceeded: the limit, or 0 when the system refused below it; and the most that
  // was asked for at once.
  ByteCount limit() const;
  ByteCount asked() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ByteCount>
      limit_;  // none until a test set it or the view grew past kUnmeteredBytes
  ByteCount charged_ = 0;
  ByteCount asked_ = 0;
  bool refused_ = false;
  std::atomic<bool> exceeded_{false};  // written under mutex_, read without it
};

}  // namespace quorvel
