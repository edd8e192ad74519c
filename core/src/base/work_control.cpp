// Counting finished pieces of long work, and the tests' hold on them (base/detail/work_pause.hpp).
#include "quorvel/core/base/work_control.hpp"

#include <mutex>
#include <utility>

#include "quorvel/core/base/detail/work_pause.hpp"

namespace quorvel {
namespace {

std::atomic<bool> g_pause_set{false};  // read on every add, so that no lock is taken then
std::mutex g_pause_mutex;
std::function<void()> g_pause;  // guarded by g_pause_mutex

}  // namespace

void WorkControl::add(ByteCount bytes) const {
  if (done_ != nullptr) done_->fetch_add(bytes, std::memory_order_relaxed);
  if (!g_pause_set.load(std::memory_order_acquire)) return;
  std::function<void()> pause;
  {
    std::lock_guard lock(g_pause_mutex);
    pause = g_pause;
  }
  if (pause) pause();
}

namespace detail {

void set_work_pause(std::function<void()> pause) {
  std::lock_guard lock(g_pause_mutex);
  g_pause_set.store(static_cast<bool>(pause), std::memory_order_release);
  g_pause = std::move(pause);
}

}  // namespace detail
}  // namespace quorvel
