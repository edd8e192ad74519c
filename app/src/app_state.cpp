// Publishing changes of the file slot, stopping the change that runs, and the tail slot's
// handling shared by the file and tail commands.
#include "quorvel/app/app_state.hpp"

namespace quorvel::app {

Change::Change(AppState& state) : lock_(state.change_mutex_), state_(state) {
  std::lock_guard running(state_.running_mutex_);
  state_.running_stop_ = &stop_;
}

Change::~Change() {
  std::lock_guard running(state_.running_mutex_);
  state_.running_stop_ = nullptr;
}

void AppState::stop_change() {
  std::lock_guard running(running_mutex_);
  if (running_stop_ != nullptr) running_stop_->store(true, std::memory_order_relaxed);
}

const std::optional<LoadedFile>& Change::file() const {
  return state_.file_;
}

void Change::replace_file(LoadedFile file) {
  std::lock_guard lock(state_.file_mutex_);
  state_.file_ = std::move(file);
  state_.version_.fetch_add(1, std::memory_order_acq_rel);
}

void Change::set_view(std::optional<View> view) {
  std::lock_guard lock(state_.file_mutex_);
  state_.file_->view = std::move(view);  // the previous list, if any, is released here
  state_.version_.fetch_add(1, std::memory_order_acq_rel);
}

void stop_tail(AppState& state) {
  StopFlag flag;
  {
    auto slot = state.tail();
    flag = std::move(*slot);
  }
  if (flag) flag->store(true);
}

}  // namespace quorvel::app
