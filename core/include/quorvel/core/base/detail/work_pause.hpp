// For tests only: holding long work part-way, so that a stop or a progress report can be
// shown to arrive while it runs without depending on how fast the machine is. The control
// the work reads is in work_control.hpp.
#pragma once

#include <functional>

namespace quorvel::detail {

// From now on `pause` runs each time a piece of long work is counted (WorkControl::add),
// on the thread that did the piece, which waits for it to return; an empty function ends
// that. Not to be called while work runs.
void set_work_pause(std::function<void()> pause);

}  // namespace quorvel::detail
