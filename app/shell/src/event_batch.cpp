// The event queue between emitting threads and the window's loop (see event_batch.hpp).
#include "quorvel/shell/event_batch.hpp"

#include "quorvel/app/json_text.hpp"

namespace quorvel::shell {

bool EventBatch::push(std::string_view name, const app::Json& payload) {
  // Encoded outside the lock: payloads are outside text (log lines) and may be long.
  std::string pair = "[" + app::to_json_line(app::Json(std::string(name))) + "," +
                     app::to_json_line(payload) + "]";
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queued_.push_back(std::move(pair));
  if (busy_) return false;
  busy_ = true;
  return true;
}

std::string EventBatch::take(std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (first_ == queued_.size()) return {};
  std::string batch = "[";
  while (first_ < queued_.size() &&
         (batch.size() == 1 || batch.size() + queued_[first_].size() < max_bytes)) {
    if (batch.size() > 1) batch += ',';
    batch += queued_[first_];
    std::string().swap(queued_[first_]);
    ++first_;
  }
  batch += ']';
  if (first_ == queued_.size()) {
    queued_.clear();
    first_ = 0;
  }
  busy_ = true;
  return batch;
}

bool EventBatch::delivered() {
  std::lock_guard lock(mutex_);
  busy_ = first_ < queued_.size() && !closed_;
  return busy_;
}

void EventBatch::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queued_.clear();
  first_ = 0;
}

bool EventBatch::open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

}  // namespace quorvel::shell
