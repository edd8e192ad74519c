// For tests only: computing views as if the machine had little memory, so that the refusal
// of a view too large is shown without exhausting it. Views are computed in view.hpp.
#pragma once

#include "quorvel/core/base/types.hpp"

namespace quorvel::detail {

// From now on a view may hold at most `bytes` of arrays while it is built; 0 goes back to
// the memory the system has. Not to be called while a view is being computed.
void set_view_memory_limit(ByteCount bytes);

}  // namespace quorvel::detail
