// Test seam of the live tail (tail.hpp): how many looks at their files the followers of
// this process have finished, so that a test can wait until a follower has looked at the
// file as the test left it, rather than sleep and hope it did.
#pragma once

#include <cstdint>

namespace quorvel::detail {

std::uint64_t tail_cycles_finished();

}  // namespace quorvel::detail
