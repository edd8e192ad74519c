// Booking a view against its memory budget as it grows, and the failure that tells how
// much the whole view would have needed. Shared by the filters of view.cpp and the range
// scan of range_scan.cpp. Private to core.
#pragma once

#include <algorithm>

#include "quorvel/core/view/view.hpp"
#include "view/memory_budget.hpp"

namespace quorvel::detail {

// Books what a view holding `held` bytes has grown by since `booked`; false when the
// budget refuses it.
inline bool book(ByteCount held, ByteCount& booked, MemoryBudget& budget) {
  if (held <= booked) return true;
  if (!budget.charge(held - booked)) return false;
  booked = held;
  return true;
}

inline bool book(const View& view, ByteCount& booked, MemoryBudget& budget) {
  return book(view.held_bytes(), booked, budget);
}

// The failure of a view stopped holding `held` bytes after `scanned` of `total` bytes: what
// the whole view would have needed at that rate, and what there was.
inline ViewMemoryError too_large(const MemoryBudget& budget, ByteCount held, ByteCount scanned,
                                 ByteCount total) {
  if (budget.limit() == 0) return {};  // the system refused first: nothing to tell
  const double whole = scanned > 0 ? static_cast<double>(held) * static_cast<double>(total) /
                                         static_cast<double>(scanned)
                                   : static_cast<double>(held);
  return {std::max(static_cast<ByteCount>(whole), budget.asked()), budget.limit()};
}

}  // namespace quorvel::detail
