// The open file's watcher as the page hears it: `file-changed` events through the state's
// sink for lines appended, a refresh, and the log truncated, replaced or deleted; one
// watcher per open file. Nothing is timed: events are waited for up to a generous deadline,
// and "nothing came" is checked after several of the watcher's looks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/core/read/file_watch.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using test_support::TempFile;

constexpr auto kPatience = 20s;               // deadline for what must come
constexpr auto kSomeLooks = 4 * kWatchPause;  // gives the watcher a few looks to speak up

class Payloads final : public EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (name == "file-changed") payloads_.push_back(payload);
    changed_.notify_all();
    return true;
  }

  // The payloads through `wanted`, once it came within the deadline (none otherwise); they
  // are then forgotten.
  std::vector<Json> through(const Json& wanted) {
    std::unique_lock lock(mutex_);
    auto find = [&] { return std::find(payloads_.begin(), payloads_.end(), wanted); };
    if (!changed_.wait_for(lock, kPatience, [&] { return find() != payloads_.end(); })) {
      return {};
    }
    const auto end = find() + 1;
    std::vector<Json> taken(payloads_.begin(), end);
    payloads_.erase(payloads_.begin(), end);
    return taken;
  }

  // Whether `wanted` came within the deadline; the payloads through it are then forgotten.
  bool take(const Json& wanted) { return !through(wanted).empty(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> payloads_;  // guarded by mutex_
};

Json grown(int lines) {
  return {{"state", "grown"}, {"new_lines", lines}};
}

Json gone(const char* state) {
  return {{"state", state}};
}

TEST(FileChanged, GrownThenRefreshedThenTruncated) {
  TempFile file("a\n");
  auto events = std::make_shared<Payloads>();
  AppState state(events);
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  file.append("b\nc\nd");
  EXPECT_TRUE(events->take(grown(2)));
  ASSERT_EQ(call(state, "refresh")["ok"]["appended_lines"], 2);
  EXPECT_TRUE(events->take(grown(0)));  // the partial "d" is not a line yet
  file.append("\n");
  EXPECT_TRUE(events->take(grown(1)));
  ASSERT_EQ(truncate(file.path().c_str(), 1), 0);
  EXPECT_TRUE(events->take(gone("truncated")));
}

// A truncation the watcher saw stays one: the file written again as long, even with the
// bytes it held before, holds lines written after the cut, which a refresh would not see.
TEST(FileChanged, ATruncationSeenIsRefreshedAsOne) {
  TempFile file("a\nb\n");
  auto events = std::make_shared<Payloads>();
  AppState state(events);
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  ASSERT_EQ(truncate(file.path().c_str(), 0), 0);
  EXPECT_TRUE(events->take(gone("truncated")));
  file.write("a\nb\nc\n");
  EXPECT_EQ(call(state, "refresh"),
            Json({{"error", "the log was truncated: reload it to see what it holds now"}}));
  // A reload starts from the file as it is.
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  file.append("d\n");
  EXPECT_EQ(call(state, "refresh")["ok"]["appended_lines"], 1);
}

TEST(FileChanged, ReplacedThenDeleted) {
  TempFile file("a\n");
  auto events = std::make_shared<Payloads>();
  AppState state(events);
  ASSERT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
  const std::string other = file.dir() + "/other";
  std::ofstream(other) << "a\nb\n";
  ASSERT_EQ(std::rename(other.c_str(), file.path().c_str()), 0);
  EXPECT_TRUE(events->take(gone("replaced")));
  ASSERT_EQ(unlink(file.path().c_str()), 0);
  EXPECT_TRUE(events->take(gone("deleted")));
}

// Only the file open now is watched, and a file that does not change is not talked about:
// each "nothing" is checked up to the next line appended to the watched file, whose report
// comes after every look before it.
TEST(FileChanged, OneWatcherForTheFileOpenNow) {
  TempFile first("1\n", "first.log");
  TempFile second("2\n", "second.log");
  auto events = std::make_shared<Payloads>();
  AppState state(events);
  ASSERT_TRUE(call(state, "open_file", {{"path", first.path()}}).contains("ok"));
  ASSERT_TRUE(call(state, "open_file", {{"path", second.path()}}).contains("ok"));
  std::this_thread::sleep_for(kSomeLooks);  // looks at two files that do not change
  first.append("x\n");
  second.append("y\nz\n");
  EXPECT_EQ(events->through(grown(2)), std::vector<Json>{grown(2)});
  std::this_thread::sleep_for(kSomeLooks);  // looks at a file that changed no further
  second.append("w\n");
  EXPECT_EQ(events->through(grown(3)), std::vector<Json>{grown(3)});
}

}  // namespace
}  // namespace quorvel::app
