// The in-order step of work spread over workers (parallel_blocks.hpp, or threads of their
// own): items finish in any order, but a step each item takes with its results (joining
// them to a view, writing them out, placing checkpoints) must see the items in order. The
// worker that finished an item takes that step in the item's turn, waiting for it
// (InOrder), or leaves its results for whoever completes the turns before it (InOrderJoin).
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace quorvel::detail {

class InOrder {
 public:
  // Waits until the items before `item` have taken their turns, runs step() and passes the
  // turn on (also when step() throws). Returns false at once, without running it, when the
  // turns were ended. Each item must take its turn once, or the turns be ended, or the items
  // after it wait for ever.
  template <class Step>
  bool in_turn(std::size_t item, Step&& step) {
    for (std::size_t seen = turn_.load(std::memory_order_acquire); seen != item;
         seen = turn_.load(std::memory_order_acquire)) {
      if (seen == kEnded) return false;
      turn_.wait(seen, std::memory_order_acquire);
    }
    struct Pass {
      std::atomic<std::size_t>& turn;
      std::size_t item;
      ~Pass() {
        // Passed on, unless the turns were ended meanwhile.
        std::size_t held = item;
        turn.compare_exchange_strong(held, item + 1, std::memory_order_release,
                                     std::memory_order_relaxed);
        turn.notify_all();
      }
    } pass{turn_, item};
    step();
    return true;
  }

  // Ends the turns: the items waiting for theirs, and those that come later, return at once
  // (a stop, or a failure that makes the rest pointless). A step running goes on to its end.
  void end() {
    turn_.store(kEnded, std::memory_order_release);
    turn_.notify_all();
  }

  bool ended() const { return turn_.load(std::memory_order_acquire) == kEnded; }

 private:
  static constexpr std::size_t kEnded = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> turn_{0};  // the item whose turn it is, or kEnded
};

// The same order for steps cheap enough to take under a lock, without a worker waiting:
// results handed in ahead of their turn are kept, and the worker whose hand-in completes
// the turns before them joins them too. Where the join is a large part of the work (a view
// keeping most lines), a worker that waited for the slowest item of each round would leave
// its core idle.
template <class Results>
class InOrderJoin {
 public:
  // Hands in `item`'s results, moving them out; join(results) runs for each item in order,
  // under the lock. join() returns false to end the joins: later hand-ins are dropped.
  template <class Join>
  void hand_in(std::size_t item, Results& results, Join&& join) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (item != next_) {
      waiting_.emplace(item, std::move(results));
      results = Results{};
      return;
    }
    for (;;) {
      ++next_;
      if (!join(results)) {
        end_locked();
        return;
      }
      const auto ready = waiting_.find(next_);
      if (ready == waiting_.end()) return;
      results = std::move(ready->second);
      waiting_.erase(ready);
    }
  }

  void end() {
    std::lock_guard lock(mutex_);
    end_locked();
  }

 private:
  void end_locked() {
    ended_ = true;
    waiting_.clear();
  }

  std::mutex mutex_;
  std::size_t next_ = 0;                    // the next item to join
  std::map<std::size_t, Results> waiting_;  // items handed in ahead of it
  bool ended_ = false;
};

}  // namespace quorvel::detail
