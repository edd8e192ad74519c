// The threads command bodies run on, so a long command never stalls the window's loop.
// The backend hands each finished reply back to its loop itself (app/gui/).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Finishes queued jobs and joins. The program itself exits without destroying its
  // pool, so a command still running never holds up closing the window.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on some worker, jobs starting in submission order.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel::shell
