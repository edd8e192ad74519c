// The progress reports of long work: a thread per change that wakes when a report is due,
// samples the engine's count and sends it, so that the work itself never looks at a clock.
#include "long_work.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstReport = 200ms;  // work done sooner reports nothing
constexpr auto kReportGap = 100ms;    // at most ten reports a second

}  // namespace

ProgressReport::ProgressReport(const AppState& state, const Change& change, std::string op,
                               std::function<ByteCount()> total)
    : change_(change), events_(state.events()), op_(std::move(op)), total_(std::move(total)) {
  try {
    thread_ = std::thread([this] { report(); });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs all the same, unreported.
  }
}

ProgressReport::~ProgressReport() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ended_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressReport::report() {
  std::optional<ByteCount> total;
  auto due = made_ + kFirstReport;
  std::unique_lock lock(mutex_);
  while (!ended_.wait_until(lock, due, [this] { return ending_; })) {
    lock.unlock();
    if (!total) total = total_();
    const ByteCount done = std::min(done_.load(std::memory_order_relaxed), *total);
    try {
      events_->emit("progress", Json{{"op", op_}, {"done", done}, {"total", *total}});
    } catch (const std::exception&) {
      // Undelivered: the page misses one report, and the next one tells it more.
    }
    due = std::chrono::steady_clock::now() + kReportGap;
    lock.lock();
  }
}

}  // namespace quorvel::app
