// The data-parallel pool of the view filter: one work item per block, each worker with
// state of its own. oneTBB runs it; a ThreadSanitizer build runs the same work items on
// plain threads instead, because the prebuilt TBB library is not instrumented and its
// work stealing shows up as false races, which would hide real ones in our own code.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#ifndef QUORVEL_PLAIN_THREADS
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace quorvel {

// Calls body(worker, b) for every b in [0, count), each worker made once per thread
// by make_worker(). An exception from either stops the items not yet begun and reaches
// the caller once every thread has stopped (the first one, when several throw).
template <class MakeWorker, class Body>
void parallel_blocks(std::size_t count, MakeWorker make_worker, Body body) {
  // Items are taken in order, one at a time, so that those done are never far ahead of
  // the first not done: results joined in order wait in memory for a short while only.
  std::atomic<std::size_t> next{0};
#ifndef QUORVEL_PLAIN_THREADS
  tbb::enumerable_thread_specific<decltype(make_worker())> workers(make_worker);
  const int threads = tbb::this_task_arena::max_concurrency();
  tbb::parallel_for(0, threads, [&](int) {
    auto& worker = workers.local();
    try {
      for (std::size_t b = next++; b < count; b = next++) body(worker, b);
    } catch (...) {
      next = count;
      throw;
    }
  });
#else
  std::mutex failed_mutex;
  std::exception_ptr failed;  // guarded by failed_mutex
  auto run = [&] {
    // As oneTBB does: an exception must not end the process from a thread of ours.
    try {
      auto worker = make_worker();
      for (std::size_t b = next++; b < count; b = next++) body(worker, b);
    } catch (...) {
      next = count;
      std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  {
    const unsigned helpers = std::max(1u, std::thread::hardware_concurrency()) - 1;
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(run);
    run();
  }
  if (failed) std::rethrow_exception(failed);
#endif
}

}  // namespace quorvel
