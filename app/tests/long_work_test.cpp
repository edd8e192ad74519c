// Long commands watched and stopped through dispatch(): each of open_file, apply_view,
// export_view, refresh and open_files stopped part-way leaves the state as it was; progress
// events while one runs, and none for a quick one. A gate holds the work part-way (work_pause.hpp),
// so nothing here depends on how fast the machine is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::TempFile;
using test_support::WorkGate;

constexpr auto kPatience = 20s;  // deadline for what must arrive; never a measured time

Json rule(const char* pattern, bool exclude = false) {
  return {{"pattern", pattern}, {"exclude", exclude}, {"regex", false}, {"ignore_case", false}};
}

// `count` lines a second apart from 2024-01-05 10:00:00, "keep" and "drop" in turn.
std::string stamped_lines(int count) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "2024-01-05T%02d:%02d:%02dZ %s line %d\n", 10 + i / 3600,
                  i / 60 % 60, i % 60, i % 2 ? "drop" : "keep", i);
    content += line;
  }
  return content;
}

// A command dispatched on a thread of its own.
class Running {
 public:
  Running(AppState& state, std::string name, Json args)
      : thread_([this, &state, name = std::move(name), args = std::move(args)] {
          reply_ = call(state, name, args);
        }) {}
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }
  Json reply() {
    thread_.join();
    return reply_;
  }

 private:
  Json reply_;
  std::thread thread_;
};

// Keeps every event with the moment it came.
class Recorder final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
    Clock::time_point at;
  };

  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload, Clock::now()});
    arrived_.notify_all();
    return true;
  }

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
  }

  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;  // guarded by mutex_
};

// A log open with a view stored, and another file to open instead.
struct Fixture {
  TempFile log{stamped_lines(5000)};
  TempFile other{stamped_lines(300), "other.txt"};
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  AppState state{events};
  std::string out = log.dir() + "/out.log";

  Fixture() {
    EXPECT_EQ(call(state, "open_file", {{"path", log.path()}}).count("ok"), 1u);
    EXPECT_EQ(call(state, "apply_view", {{"rules", {rule("keep")}}}).count("ok"), 1u);
  }
  Json lines() { return call(state, "fetch_lines", {{"start", 0}, {"count", 3000}}); }
  // What an export of the stored view writes.
  std::string exported() {
    const std::string check = log.dir() + "/check.log";
    EXPECT_EQ(call(state, "export_view", {{"out", check}}).count("ok"), 1u);
    std::string bytes = test_support::read_all(check);
    std::filesystem::remove(check);
    return bytes;
  }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(log.dir())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

struct LongCommand {
  const char* name;
  Json args;
  std::string appended = {};  // written to the log first: the lines a refresh takes in
};

// The three long commands, each as a case that reaches its engine work.
std::vector<LongCommand> long_commands(const Fixture& f) {
  return {
      {"open_file", {{"path", f.other.path()}}},
      {"apply_view", {{"rules", {rule("drop")}}}},
      {"apply_view",
       {{"rules", {rule("line")}}, {"from", "2024-01-05 10:00:00"}, {"to", "2024-01-05 11:23:19"}}},
      {"export_view", {{"out", f.out}}},
  };
}

// The long commands, a refresh that has lines to take in, and a merge of two logs.
std::vector<LongCommand> stoppable_commands(const Fixture& f) {
  std::vector<LongCommand> commands = long_commands(f);
  commands.push_back({"refresh", Json::object(), "2024-01-05T12:00:00Z keep appended\n"});
  commands.push_back({"open_files", {{"paths", {f.other.path(), f.log.path()}}}});
  return commands;
}

TEST(Stop, EachLongCommandStoppedPartWayLeavesTheStateAsItWas) {
  Fixture f;
  const Json before = f.lines();
  const std::string exported = f.exported();
  for (const bool existing : {true, false}) {
    for (const LongCommand& command : stoppable_commands(f)) {
      SCOPED_TRACE(std::string(command.name) + " " + command.args.dump());
      if (existing) std::ofstream(f.out) << "the target's own content\n";
      if (!command.appended.empty()) f.log.append(command.appended);
      {
        WorkGate gate;
        Running running(f.state, command.name, command.args);
        EXPECT_TRUE(gate.wait_held(kPatience));  // not ASSERT: the gate must still open
        EXPECT_EQ(call(f.state, "stop", Json::object()), Json({{"ok", nullptr}}));
        gate.open();
        EXPECT_EQ(running.reply(), Json({{"error", "stopped"}}));
      }
      EXPECT_EQ(f.lines(), before);
      EXPECT_EQ(f.exported(), exported);
      // No temporary file is left, and an export's target is as it was.
      if (existing) {
        EXPECT_EQ(test_support::read_all(f.out), "the target's own content\n");
        EXPECT_EQ(f.names(), (std::vector<std::string>{"log.txt", "out.log"}));
        std::filesystem::remove(f.out);
      } else {
        EXPECT_EQ(f.names(), std::vector<std::string>{"log.txt"});
      }
    }
  }
}

// Regression guard: a stop must end the change running when it comes and nothing after,
// neither a change waiting its turn nor one called later.
TEST(Stop, ReachesOnlyTheChangeRunningWhenItComes) {
  AppState idle;
  EXPECT_EQ(call(idle, "stop", Json::object()), Json({{"ok", nullptr}}));
  Fixture f;
  EXPECT_EQ(call(f.state, "stop", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(call(f.state, "apply_view", {{"rules", {rule("drop")}}})["ok"]["lines"], 2500);
  {
    WorkGate gate;
    Running stopped(f.state, "apply_view", {{"rules", {rule("drop")}}});
    EXPECT_TRUE(gate.wait_held(kPatience));  // not ASSERT: the gate must still open
    Running waiting(f.state, "apply_view", {{"rules", {rule("line 7")}}});
    EXPECT_EQ(call(f.state, "stop", Json::object()), Json({{"ok", nullptr}}));
    gate.open();
    EXPECT_EQ(stopped.reply(), Json({{"error", "stopped"}}));
    EXPECT_EQ(waiting.reply()["ok"]["lines"], 111);
  }
  EXPECT_EQ(call(f.state, "apply_view", {{"rules", {rule("keep")}}})["ok"]["lines"], 2500);
  EXPECT_EQ(call(f.state, "export_view", {{"out", f.out}}), Json({{"ok", 2500}}));
}

TEST(Progress, EventsWhileALongCommandRunsAtMostTenASecond) {
  for (std::size_t c = 0; c < long_commands(Fixture()).size(); ++c) {
    Fixture f;
    const LongCommand command = long_commands(f)[c];
    SCOPED_TRACE(std::string(command.name) + " " + command.args.dump());
    // What each command counts to: the file opened, the range scanned (the whole log
    // here), the bytes written.
    const std::string name = command.name;
    std::uint64_t total = test_support::read_all(f.log.path()).size();
    if (name == "open_file") total = test_support::read_all(f.other.path()).size();
    if (name == "export_view") total = f.exported().size();
    f.events->take();
    const auto started = Clock::now();
    {
      WorkGate gate;
      Running running(f.state, command.name, command.args);
      EXPECT_TRUE(gate.wait_held(kPatience));  // not ASSERT: the gate must still open
      EXPECT_TRUE(f.events->wait_for(3));
      gate.open();
      EXPECT_EQ(running.reply().count("ok"), 1u);
    }
    const auto events = f.events->take();
    ASSERT_GE(events.size(), 3u);
    EXPECT_GE(events[0].at - started, 200ms);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(events[i].payload.dump());
      EXPECT_EQ(events[i].name, "progress");
      const Json& p = events[i].payload;
      std::vector<std::string> keys;
      for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"op", "done", "total"}));
      EXPECT_EQ(p["op"], name);
      EXPECT_EQ(p["total"], total);
      EXPECT_LE(p["done"].get<std::uint64_t>(), total);
      EXPECT_GE(p["done"].get<std::uint64_t>(), last);
      last = p["done"].get<std::uint64_t>();
      if (i > 0) {
        EXPECT_GE(events[i].at - events[i - 1].at, 100ms);
      }
    }
  }
}

TEST(Progress, NoneForAQuickCommand) {
  for (std::size_t c = 0; c < long_commands(Fixture()).size(); ++c) {
    Fixture f;
    const LongCommand command = long_commands(f)[c];
    SCOPED_TRACE(std::string(command.name) + " " + command.args.dump());
    f.events->take();
    const auto started = Clock::now();
    EXPECT_EQ(call(f.state, command.name, command.args).count("ok"), 1u);
    // Reports start 200 ms in: quicker work must end without any.
    if (Clock::now() - started < 200ms) {
      EXPECT_EQ(f.events->take().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace quorvel::app
