// tail_start and tail_stop_cmd through dispatch(), with an event sink that records what a
// page would receive. Followers run at their real pace; the tests wait, up to a generous
// deadline, for what must happen, and time nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/events.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using test_support::TempFile;

constexpr auto kPatience = 20s;  // deadline for what must happen; never a measured time

struct Event {
  std::string name;
  Json payload;
  friend bool operator==(const Event&, const Event&) = default;
};

using Events = std::vector<Event>;

Event line(const char* text) {
  return {"tail-line", text};
}

// The tail's events; the open file's watcher, which also sees the lines appended, speaks of
// them too, and is left out.
class RecordingSink final : public EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (name == "file-changed") return true;
    events_.push_back({std::string(name), payload});
    changed_.notify_all();
    return true;
  }

  // The events before the tail-line `text`, once it has come; all of them through it are
  // then forgotten.
  Events take_through(const std::string& text, std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    const Event wanted{"tail-line", text};
    auto find = [&] { return std::find(events_.begin(), events_.end(), wanted); };
    if (!changed_.wait_for(lock, patience, [&] { return find() != events_.end(); })) return {};
    const auto at = find();
    Events before(events_.begin(), at);
    events_.erase(events_.begin(), at + 1);
    return before;
  }

  bool seen(const std::string& text, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    const Event wanted{"tail-line", text};
    return changed_.wait_for(lock, patience, [&] {
      return std::find(events_.begin(), events_.end(), wanted) != events_.end();
    });
  }

  Events events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void forget() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;  // guarded by mutex_
};

// A state whose events are recorded, and a way to count its live followers: each one holds
// the sink until its thread ends, as the open file's watcher does.
struct Recorded {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppState state{sink};

  // Minus ours, the state's and that of the open file's watcher, which lives on until an
  // open succeeds.
  long live_followers() {
    const long watchers = *state.watcher() ? 1 : 0;
    return sink.use_count() - 2 - watchers;
  }

  // Whether the live followers come down to `count` in time.
  bool followers_settle_at(long count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (live_followers() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Returns once the running follower reads from the end of `file`.
  void sync(const TempFile& file) {
    ASSERT_TRUE(test_support::sync_with_follower(
        file, [&](const std::string& m, std::chrono::milliseconds p) { return sink->seen(m, p); },
        500ms, kPatience));
    sink->forget();
  }
};

// The arguments of tail_start.
Json rules(std::initializer_list<Json> items = {}) {
  Json list = Json::array();
  for (const Json& rule : items) list.push_back(rule);
  return Json{{"rules", list}};
}

const Json kNull = Json{{"ok", nullptr}};

TEST(TailStart, StopsTheRunningFollowerOnlyOnceItsArgumentsAreRead) {
  struct Case {
    const char* what;
    Json args;
    bool opened;          // a file is open
    std::string error;    // the reply's error text; the start of it for argument errors
    bool stops_follower;  // the flag already in the slot is set
  };
  const Case cases[] = {
      {"no file open", rules(), false, "no file open", true},
      {"rules not a list", Json{{"rules", "x"}}, true, "invalid argument `rules`", false},
      {"rules missing", Json::object(), true, "missing argument `rules`", false},
  };
  TempFile file("old\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppState state;
    if (c.opened) {
      ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
    }
    auto running = std::make_shared<std::atomic<bool>>(false);
    *state.tail() = running;  // as if a follower had been started
    const Json reply = call(state, "tail_start", c.args);
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error)) << reply;
    EXPECT_EQ(running->load(), c.stops_follower);
    EXPECT_EQ(*state.tail() == nullptr, c.stops_follower);
  }
}

TEST(TailStart, TwoStartsInARowLeaveOneFollowerAndStopLeavesNone) {
  TempFile file("old 1\nold 2\n");
  Recorded r;
  ASSERT_TRUE(call(r.state, "open_file", {{"path", file.path()}}).contains("ok"));
  EXPECT_EQ(call(r.state, "tail_start", rules()), kNull);
  EXPECT_EQ(call(r.state, "tail_start",
                 rules({{{"pattern", "keep"},
                         {"exclude", false},
                         {"regex", false},
                         {"ignore_case", false}}})),
            kNull);
  ASSERT_TRUE(r.followers_settle_at(1));
  r.sync(file);
  file.append("keep a\ndrop b\nkeep \xFF\nkeep end\n");
  EXPECT_EQ(r.sink->take_through("keep end"), (Events{line("keep a"), line("keep \uFFFD")}));

  EXPECT_EQ(call(r.state, "tail_stop_cmd"), kNull);
  EXPECT_TRUE(r.followers_settle_at(0));
  EXPECT_EQ(*r.state.tail(), nullptr);
  EXPECT_EQ(call(r.state, "tail_stop_cmd"), kNull);  // nothing left to stop
}

TEST(TailStart, AnInvalidPatternArrivesAsTheOnlyEvent) {
  TempFile file("old\n");
  Recorded r;
  ASSERT_TRUE(call(r.state, "open_file", {{"path", file.path()}}).contains("ok"));
  EXPECT_EQ(call(r.state, "tail_start", rules({{"(", false, true, false}})), kNull);
  file.append("a line\n");
  ASSERT_TRUE(r.followers_settle_at(0));  // it ended of its own accord
  EXPECT_EQ(r.sink->events(), (Events{{"tail-error", "invalid pattern: ("}}));
}

// Regression: the follower took its start on its own thread, so a line appended as soon as
// tail_start had answered could be taken for one already there and never arrive.
TEST(TailStart, ALineAppendedRightAfterTheReplyArrives) {
  TempFile file("old\n");
  Recorded r;
  ASSERT_TRUE(call(r.state, "open_file", {{"path", file.path()}}).contains("ok"));
  // A rule that takes a while to compile keeps the follower's thread busy past the reply.
  std::string slow = "keep";
  for (int i = 0; i < 3000; ++i) slow += "|never " + std::to_string(i) + " [a-z]+ end";
  EXPECT_EQ(
      call(r.state, "tail_start",
           rules(
               {{{"pattern", slow}, {"exclude", false}, {"regex", true}, {"ignore_case", false}}})),
      kNull);
  file.append("keep first\n");
  ASSERT_TRUE(r.sink->seen("keep first", kPatience));
  EXPECT_EQ(r.sink->take_through("keep first"), Events{});
}

// Regression: a follower stopped while it paused read the file once more, so a line
// appended after a restart came from the old follower as well as the new one.
TEST(TailStart, ARestartReportsEachLineOnce) {
  TempFile file("old\n");
  Recorded r;
  ASSERT_TRUE(call(r.state, "open_file", {{"path", file.path()}}).contains("ok"));
  EXPECT_EQ(call(r.state, "tail_start", rules()), kNull);
  r.sync(file);
  EXPECT_EQ(call(r.state, "tail_start", rules()), kNull);
  file.append("once\n");
  // The first follower has ended: whatever it was going to report, it has.
  ASSERT_TRUE(r.followers_settle_at(1));
  file.append("keep end\n");
  EXPECT_EQ(r.sink->take_through("keep end"), Events{line("once")});
}

// Regression: an open that failed or was stopped ended the live tail of the file that
// stays open; the open that shows another file ends it.
TEST(OpenFile, EndsTheFollowerOnlyWhenItShowsTheNewFile) {
  TempFile file("old\n");
  TempFile other("other 1\nother 2\n", "other.log");
  Recorded r;
  ASSERT_TRUE(call(r.state, "open_file", {{"path", file.path()}}).contains("ok"));
  EXPECT_EQ(call(r.state, "tail_start", rules()), kNull);
  r.sync(file);

  const std::string missing = file.dir() + "/missing";
  EXPECT_TRUE(call(r.state, "open_file", {{"path", missing}}).contains("error"));
  EXPECT_TRUE(call(r.state, "open_files", {{"paths", {file.path(), missing}}}).contains("error"));
  Json stopped;
  {
    test_support::WorkGate gate;
    std::thread running([&] { stopped = call(r.state, "open_file", {{"path", other.path()}}); });
    EXPECT_TRUE(gate.wait_held(kPatience));  // not ASSERT: the gate must still open
    EXPECT_EQ(call(r.state, "stop"), kNull);
    gate.open();
    running.join();
  }
  EXPECT_EQ(stopped, Json({{"error", "stopped"}}));
  file.append("still followed\n");
  ASSERT_TRUE(r.sink->seen("still followed", kPatience));
  EXPECT_EQ(r.sink->take_through("still followed"), Events{});
  EXPECT_EQ(r.live_followers(), 1);

  ASSERT_TRUE(call(r.state, "open_file", {{"path", other.path()}}).contains("ok"));
  EXPECT_EQ(*r.state.tail(), nullptr);
  EXPECT_TRUE(r.followers_settle_at(0));
}

}  // namespace
}  // namespace quorvel::app
