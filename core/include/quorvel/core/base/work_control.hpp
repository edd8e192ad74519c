// Long engine work that its caller can watch and stop: the index build, the filters and
// export read a stop flag between pieces of work and add the bytes of each piece they
// finish to a counter. The command layer samples the counter to report progress.
#pragma once

#include <atomic>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// The outcome of work that saw its stop flag set before it ended: none of it is kept.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

// What one run of long work reads and reports, from whichever threads do it. Cheap to
// copy; the flag and the counter it points to must outlive the work.
class WorkControl {
 public:
  // Never stopped, counting nowhere.
  WorkControl() = default;
  // Either may be null: never stopped, or counting nowhere.
  WorkControl(const std::atomic<bool>* stop, std::atomic<ByteCount>* done)
      : stop_(stop), done_(done) {}

  // Whether the work must end now. Read between pieces, never per line.
  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  // The flag stopped() reads, for work that takes one (null: never stopped).
  const std::atomic<bool>* stop_flag() const { return stop_; }

  // Counts `bytes` more as done. Called once per finished piece (a chunk, a block, a
  // write), so that a run's additions sum to exactly the total it reports against.
  void add(ByteCount bytes) const;

 private:
  const std::atomic<bool>* stop_ = nullptr;
  std::atomic<ByteCount>* done_ = nullptr;
};

}  // namespace quorvel
