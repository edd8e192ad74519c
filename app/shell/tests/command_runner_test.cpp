// The order in which the window's commands take effect and reply: a fake loop stands in
// for the window's, and a small versioned state for the engine's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/shell/command_runner.hpp"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// The window's loop: jobs posted from any thread, run on the test's thread in order.
class FakeLoop {
 public:
  void post(CommandRunner::Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  // Runs posted jobs until `done` holds.
  template <class Done>
  void run_until(Done done) {
    while (!done()) {
      CommandRunner::Job job;
      {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(ready_.wait_for(lock, 20s, [this] { return !jobs_.empty(); }))
            << "nothing reached the loop";
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CommandRunner::Job> jobs_;
};

// A state with a version, as AppState has: "change" bumps it after a pause of `args.ms`,
// "read" reports the version it saw after one. Results carry the version as the
// dispatcher's do.
class VersionedState {
 public:
  CommandResult handle(std::string_view name, const Json& args) {
    std::this_thread::sleep_for(std::chrono::microseconds(args.value("us", 0)));
    if (name == "change") {
      const int running = ++changes_running_;
      std::this_thread::sleep_for(std::chrono::microseconds(args.value("us", 0)));
      std::uint64_t version;
      {
        std::lock_guard lock(mutex_);
        version = ++version_;
      }
      --changes_running_;
      CommandResult result =
          CommandResult::success(Json{{"call", args["call"]}, {"overlap", running > 1}});
      result.version = version;
      return result;
    }
    std::lock_guard lock(mutex_);
    CommandResult result = CommandResult::success(version_);
    result.version = version_;
    return result;
  }

 private:
  std::mutex mutex_;
  std::uint64_t version_ = 0;
  std::atomic<int> changes_running_{0};
};

TEST(CommandRunner, ChangesRunOneAtATimeInCallOrderAndReadsNeverGetAhead) {
  // Fault guarded: replies applied out of call order left the page showing a view the
  // engine did not hold.
  FakeLoop loop;
  VersionedState state;
  CommandRunner runner(
      [&](std::string_view name, const Json& args) { return state.handle(name, args); }, {"read"},
      {}, 4, [&](CommandRunner::Job job) { loop.post(std::move(job)); });

  std::mt19937 random(7);
  int calls = 0, replies = 0, changes = 0, next_change_reply = 0;
  std::uint64_t page_version = 0;  // the version of the last change the page has applied
  std::vector<std::string> faults;
  for (int round = 0; round < 1000; ++round) {
    const bool change = random() % 3 == 0;
    const int us = static_cast<int>(random() % 400);
    ++calls;
    if (change) {
      const int call = changes++;
      runner.call("change", Json{{"call", call}, {"us", us}}, [&, call](CommandResult r) {
        ++replies;
        const Json value = r.value.value_or(Json());
        if (value["call"] != next_change_reply) faults.push_back("change out of order");
        if (value["overlap"] == true) faults.push_back("changes overlapped");
        ++next_change_reply;
        page_version = r.version;
      });
    } else {
      runner.call("read", Json{{"us", us}}, [&](CommandResult r) {
        ++replies;
        if (r.value.value_or(Json()).get<std::uint64_t>() > page_version) {
          faults.push_back("a read of a state the page has not been told of");
        }
      });
    }
    // Let the loop take some replies between calls, as the window's does.
    if (random() % 4 == 0) loop.run_until([&] { return replies * 2 >= calls; });
  }
  loop.run_until([&] { return replies == calls; });
  EXPECT_EQ(next_change_reply, changes);
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(CommandRunner, ReadsOfTheCurrentStateAnswerWhileAChangeRuns) {
  FakeLoop loop;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  CommandRunner runner(
      [&](std::string_view name, const Json&) {
        if (name == "change") {
          std::unique_lock lock(gate_mutex);
          gate.wait(lock, [&] { return open; });
        }
        return CommandResult::success(std::string(name));  // version 0: nothing changed yet
      },
      {"read"}, {}, 2, [&](CommandRunner::Job job) { loop.post(std::move(job)); });

  std::vector<std::string> replies;
  auto record = [&](CommandResult r) { replies.push_back(r.value.value_or(Json()).dump()); };
  runner.call("change", Json::object(), record);
  runner.call("read", Json::object(), record);
  loop.run_until([&] { return !replies.empty(); });
  EXPECT_EQ(replies, std::vector<std::string>{"\"read\""});
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  loop.run_until([&] { return replies.size() == 2; });
  EXPECT_EQ(replies, (std::vector<std::string>{"\"read\"", "\"change\""}));
}

TEST(CommandRunner, AThrowingCommandIsAnErrorReply) {
  FakeLoop loop;
  CommandRunner runner(
      [](std::string_view name, const Json&) -> CommandResult {
        if (name == "huge") throw std::bad_alloc();
        throw std::runtime_error("broken");
      },
      {}, {}, 1, [&](CommandRunner::Job job) { loop.post(std::move(job)); });
  std::vector<std::string> errors;
  for (const char* name : {"huge", "other"}) {
    runner.call(name, Json::object(), [&](CommandResult r) { errors.push_back(r.error); });
  }
  loop.run_until([&] { return errors.size() == 2; });
  EXPECT_EQ(errors, (std::vector<std::string>{"out of memory", "broken"}));
}

// Regression guard: a stop queued behind the change it was meant to stop (or behind busy
// read workers) could never act. Here only the immediate command lets the others finish.
TEST(CommandRunner, AnImmediateCommandRunsOnTheLoopAndAnswersAtOnceWhateverRuns) {
  FakeLoop loop;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  auto let_go = [&] {
    std::lock_guard lock(gate_mutex);
    open = true;
    gate.notify_all();
  };
  std::thread::id stop_ran_on;
  std::vector<std::string> replies;
  {
    CommandRunner runner(
        [&](std::string_view name, const Json&) {
          if (name == "stop") {
            stop_ran_on = std::this_thread::get_id();
            let_go();
            CommandResult result = CommandResult::success("stop");
            result.version = 1;  // newer than any reply yet: it must not wait for one
            return result;
          }
          std::unique_lock lock(gate_mutex);
          gate.wait(lock, [&] { return open; });
          return CommandResult::success(std::string(name));
        },
        {"read"}, {"stop"}, 1, [&](CommandRunner::Job job) { loop.post(std::move(job)); });
    // Whatever happens, the workers are let go before the runner joins them.
    struct LetGo {
      std::function<void()> go;
      ~LetGo() { go(); }
    } guard{let_go};
    auto record = [&](CommandResult r) { replies.push_back(r.value.value_or(Json()).dump()); };
    for (const char* name : {"change", "read", "read", "change"}) {
      runner.call(name, Json::object(), record);
    }
    runner.call("stop", Json::object(), record);
    EXPECT_EQ(replies, std::vector<std::string>{"\"stop\""});
    EXPECT_EQ(stop_ran_on, std::this_thread::get_id());
    loop.run_until([&] { return replies.size() == 5; });
  }
  EXPECT_EQ(replies.size(), 5u);
}

}  // namespace
}  // namespace quorvel::shell
