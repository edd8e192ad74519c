// Tail-slot handling shared by the file and tail commands.
#include "quorvel/app/app_state.hpp"

namespace quorvel::app {

void stop_tail(AppState& state) {
  StopFlag flag;
  {
    auto slot = state.tail();
    flag = std::move(*slot);
  }
  if (flag) flag->store(true);
}

}  // namespace quorvel::app
