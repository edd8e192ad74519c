// The reserve given back when an allocation fails (see memory_reserve.hpp).
#include "memory_reserve.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvel::app {
namespace {

// Enough to take apart a reply of a few hundred thousand values (16 bytes each on the
// library's stack) with room to spare for the short error reply.
constexpr std::size_t kReserveBytes = 8 << 20;

std::atomic<void*> g_reserve{nullptr};  // malloc'd, never touched: address space, not memory

// Gives the reserve back and fails the allocation rather than retrying it, so the room is
// left for the unwinding and not taken by the work that ran out.
void give_back_and_fail() {
  std::free(g_reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

void keep_memory_reserve() {
  static const bool installed = [] {
    std::set_new_handler(give_back_and_fail);
    return true;
  }();
  (void)installed;
  if (g_reserve.load(std::memory_order_relaxed) != nullptr) return;
  void* reserve = std::malloc(kReserveBytes);
  void* none = nullptr;
  if (reserve != nullptr && !g_reserve.compare_exchange_strong(none, reserve)) std::free(reserve);
}

}  // namespace quorvel::app
