// Long work of a change that the user can watch and stop: the `progress` events sent while
// it runs, and the control the engine reads. The `stop` command is in stop_command.hpp;
// each change's stop flag, in app_state.hpp; the reply of a change stopped, in texts.hpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quorvel/app/app_state.hpp"
#include "quorvel/core/base/work_control.hpp"

namespace quorvel::app {

// While it lives, reports how far one change's work has got as events `progress`
// {op, done, total} through the state's sink, from a thread of its own: the first no
// sooner than 200 ms after it was made, the next ones at least 100 ms apart, none once it
// is gone. `done` is what the engine counted through control(), never above `total`.
class ProgressReport {
 public:
  // `total` is asked for once, on the reporting thread, when the first report is due, so
  // that work done sooner never pays for it; it must stay callable while this lives.
  ProgressReport(const AppState& state, const Change& change, std::string op,
                 std::function<ByteCount()> total);
  // Ends the reports; a report being sent is finished first.
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // What the engine reads and counts into: the change's stop flag and this report's count.
  WorkControl control() { return {&change_.stop_flag(), &done_}; }

 private:
  void report();

  const Change& change_;
  std::shared_ptr<EventSink> events_;
  std::string op_;
  std::function<ByteCount()> total_;
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
  std::atomic<ByteCount> done_{0};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;  // guarded by mutex_
  std::thread thread_;   // last: it starts once everything it reads exists
};

}  // namespace quorvel::app
