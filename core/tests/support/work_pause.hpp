// Hooks on the pieces of long engine work (detail::set_work_pause) for one scope: a call
// at each counted piece, or a gate that holds the work until the test opens it, so that
// stops and progress reports are shown mid-way whatever the machine's speed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "quorvel/core/base/detail/work_pause.hpp"

namespace quorvel::test_support {

// Calls `each` with the piece's number, from 1, at every piece counted while it lives;
// one call at a time, on the working thread.
class OnEachPiece {
 public:
  explicit OnEachPiece(std::function<void(int)> each) : each_(std::move(each)) {
    detail::set_work_pause([this] {
      std::lock_guard lock(mutex_);
      each_(++pieces_);
    });
  }
  ~OnEachPiece() { detail::set_work_pause({}); }
  OnEachPiece(const OnEachPiece&) = delete;
  OnEachPiece& operator=(const OnEachPiece&) = delete;

 private:
  std::mutex mutex_;
  std::function<void(int)> each_;
  int pieces_ = 0;  // guarded by mutex_
};

// Holds every piece of long work that is counted while it is shut. The work must have
// ended before the gate does.
class WorkGate {
 public:
  WorkGate() {
    detail::set_work_pause([this] {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }
  ~WorkGate() { detail::set_work_pause({}); }
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // Whether a piece reached the gate within `patience`.
  bool wait_held(std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] { return held_ > 0; });
  }

  // Lets the work go on, from now on without holding it.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;       // pieces that reached the gate; guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

}  // namespace quorvel::test_support
