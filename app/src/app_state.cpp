// Publishing changes of the file slot, stopping the change that runs, and the tail slot's
// handling shared by the file and tail commands.
#include "quorvel/app/app_state.hpp"

#include <sys/stat.h>

#include <utility>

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

void Change::set_view(std::optional<View> view, std::optional<ViewRecipe> recipe) {
  std::lock_guard lock(state_.file_mutex_);
  state_.file_->view = std::move(view);  // the previous list, if any, is released here
  state_.file_->recipe = std::move(recipe);
  state_.version_.fetch_add(1, std::memory_order_acq_rel);
}

void Change::grow_file(FileGrowth growth) {
  // What is replaced is let go once readers may go on: unmapping a large map takes time.
  FileMap old_map = std::move(growth.map);
  View old_view;
  {
    std::lock_guard lock(state_.file_mutex_);
    LoadedFile& file = *state_.file_;
    std::swap(file.map, old_map);
    file.index = std::move(growth.index);
    file.format = growth.format;
    file.levels = growth.levels;
    std::swap(file.end_sample, growth.end_sample);
    std::swap(file.stamps, growth.stamps);
    if (growth.view) {
      std::swap(*file.view, old_view);
      std::swap(*file.view, growth.replaced);
      file.recipe->start = growth.view->start;
      file.recipe->end = growth.view->end;
    }
    if (file.indexed) file.indexed->set({file.map.size(), growth.line_feeds});
    state_.version_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void Change::choose_time(std::optional<TimeReader> chosen) {
  // The stamps read with the previous reading are let go once readers may go on.
  auto stale = std::make_unique<StampCache>();
  {
    std::lock_guard lock(state_.file_mutex_);
    state_.file_->chosen_time = chosen;
    std::swap(state_.file_->stamps, stale);
    state_.version_.fetch_add(1, std::memory_order_acq_rel);
  }
}

YearContext LoadedFile::year_context() const {
  if (merged) return merged->year;
  struct stat st {};
  if (source.decoded() && ::stat(path.c_str(), &st) == 0) {
    return quorvel::year_context(static_cast<Timestamp>(st.st_mtim.tv_sec));
  }
  return file_year_context(map.fd());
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
