// The in-order step of work spread over workers (parallel_blocks.hpp, or threads of their
// own): items finish in any order, but a step each item takes with its results (joining
// them to a view, writing them out, placing checkpoints) must see the items in order. The
// worker that finished an item takes that step in the item's turn, waiting for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>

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

}  // namespace quorvel::detail
