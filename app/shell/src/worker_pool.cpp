// A fixed set of threads taking jobs from one queue (see worker_pool.hpp).
#include "quorvel/shell/worker_pool.hpp"

namespace quorvel::shell {

WorkerPool::WorkerPool(std::size_t threads) {
  // With no threads at all, submitted jobs would never run, so the pool always has at least one.
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // When stopping, a worker leaves only once the queue is empty, so the destructor finishes
      // every queued job before joining.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so other workers and submit can go on meanwhile.
    job();
  }
}

}  // namespace quorvel::shell
