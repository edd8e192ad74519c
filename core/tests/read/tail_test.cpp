// The live-tail follower against a real file that the test appends to, truncates, replaces
// and deletes while the follower runs on its own thread at its own pace. Nothing here is
// timed: the test waits, up to a generous deadline, for lines it knows must come.
#include "quorvel/core/read/tail.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/base/system_error.hpp"
#include "quorvel/core/read/detail/tail_cycles.hpp"
#include "test_files.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test_support::TempFile;
using Lines = std::vector<std::string>;

constexpr auto kPatience = 20s;  // deadline for what must arrive; never a measured time
constexpr auto kMarkerPatience = 2 * kTailPause;  // before another marker (the first may be early)

// Waits until the follower has finished two more looks at the file than it had when
// called: the second began after this call, so it saw the file as the test left it.
void let_it_look() {
  const std::uint64_t seen = detail::tail_cycles_finished();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (detail::tail_cycles_finished() < seen + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the follower stopped looking";
    std::this_thread::sleep_for(kTailPause / 10);
  }
}

// Every line the tests write to get their bearings passes every rule set used here.
constexpr const char* kSentinel = "keep end";

// Everything a follower reported, for the test thread to wait on.
class Recorder final : public TailListener {
 public:
  void on_line(std::string display_text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(display_text));
    changed_.notify_all();
  }
  void on_error(std::string text) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(text));
    changed_.notify_all();
  }

  // Whether `line` has been reported, waiting for it up to `patience`.
  bool wait_for(const std::string& line, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return find(line) != lines_.end(); });
  }

  // The lines reported before `line`, once it has come; all of them through `line` are
  // then forgotten.
  Lines take_through(const std::string& line) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return find(line) != lines_.end(); })) {
      ADD_FAILURE() << "never reported: " << line;
      return std::exchange(lines_, {});
    }
    const auto at = find(line);
    Lines before(lines_.begin(), at);
    lines_.erase(lines_.begin(), at + 1);
    return before;
  }

  void forget_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  Lines errors(std::chrono::milliseconds patience = 0ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return !errors_.empty(); });
    return errors_;
  }

  Lines lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  Lines::iterator find(const std::string& line) {
    return std::find(lines_.begin(), lines_.end(), line);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Lines lines_;   // guarded by mutex_
  Lines errors_;  // guarded by mutex_
};

// A follower of `file` on a thread of its own, stopped and joined at the end of the scope.
class Following {
 public:
  explicit Following(const TempFile& file, std::vector<RuleIn> rules = {})
      : file_(file),
        stop_(std::make_shared<std::atomic<bool>>(false)),
        recorder_(std::make_shared<Recorder>()),
        thread_([follower = TailFollower(file.path(), std::move(rules), stop_,
                                         recorder_)]() mutable { follower.run(); }) {}
  ~Following() {
    stop_->store(true);
    thread_.join();
  }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

  Recorder& recorder() { return *recorder_; }

  // Returns once the follower reads from the end of the file.
  void sync() {
    const bool synced = test_support::sync_with_follower(
        file_,
        [&](const std::string& marker, std::chrono::milliseconds patience) {
          return recorder_->wait_for(marker, patience);
        },
        kMarkerPatience, kPatience);
    ASSERT_TRUE(synced) << "the follower never reported a marker line";
    recorder_->forget_lines();  // earlier markers come before the last, if at all
  }

  // Appends `text` (whole lines) with a sentinel line in the same write; the lines
  // reported before the sentinel.
  Lines lines_after(const std::string& text) {
    file_.append(text + kSentinel + "\n");
    return recorder_->take_through(kSentinel);
  }

 private:
  const TempFile& file_;
  TailStopFlag stop_;
  std::shared_ptr<Recorder> recorder_;
  std::thread thread_;  // last: starts once everything it uses exists
};

constexpr const char* kOldLines = "old line 1\nold line 2\nold line 3\n";

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

TEST(Tail, ReportsAppendedLinesThatPassTheRules) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* what;
    std::vector<RuleIn> rules;
    std::string appended;
    Lines expected;
  };
  // Reads start where the previous cycle stopped, so offsets in `appended` are offsets in
  // the chunks of 65,536 bytes the follower reads them in.
  const Case cases[] = {
      {"lines in file order", {}, "a\nb\n", {"a", "b"}},
      {"one CR before the LF is dropped",
       {},
       "crlf\r\ncrcrlf\r\r\n\r\n\n",
       {"crlf", "crcrlf\r", "", ""}},
      {"include", {{"keep"}}, "keep 1\ndrop 2\nkeep 3\n", {"keep 1", "keep 3"}},
      {"exclude", {{"noise", true}}, "keep quiet\nkeep noise\n", {"keep quiet"}},
      {"regex ignoring case",
       {{"^KEEP [0-9a-z ]+$", false, true, true}},
       "keep 12\nkeep-x\nKeep 7\n",
       {"keep 12", "Keep 7"}},
      {"long line cut for display",
       {},
       std::string(5000, 'a') + "\n",
       {std::string(2000, 'a') + ellipsis}},
      {"invalid UTF-8", {}, "bad \xFF\xC3(\n", {"bad \xEF\xBF\xBD\xEF\xBF\xBD("}},
      {"a line begun in one read and ended in the next",
       {},
       std::string(65000, 'a') + "\n" + digits(2500) + "\nafter\n",
       {std::string(2000, 'a') + ellipsis, digits(2000) + ellipsis, "after"}},
      {"a CR that ends one read, its LF the next",
       {},
       std::string(65533, 'b') + "\nx\r\n",
       {std::string(2000, 'b') + ellipsis, "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(kOldLines);
    Following follow(file, c.rules);
    follow.sync();
    EXPECT_EQ(follow.lines_after(c.appended), c.expected);
    EXPECT_EQ(follow.recorder().errors(), Lines{});
  }
}

TEST(Tail, APartialLineWaitsForItsLineFeed) {
  TempFile file(kOldLines);
  Following follow(file);
  follow.sync();
  file.append("seen\nabc");
  EXPECT_EQ(follow.recorder().take_through("seen"), Lines{});  // abc is read by now
  let_it_look();
  EXPECT_EQ(follow.lines_after("def\n"), Lines{"abcdef"});
}

TEST(Tail, ATruncatedFileIsReadFromItsStartAndThePartialLineIsLost) {
  TempFile file(kOldLines);
  Following follow(file);
  follow.sync();
  file.append("seen\npartial");
  EXPECT_EQ(follow.recorder().take_through("seen"), Lines{});
  file.write("");
  let_it_look();
  // Shorter than the old offset, so the shrink is seen even if the cycles above were not.
  EXPECT_EQ(follow.lines_after("new\n"), Lines{"new"});
  EXPECT_EQ(follow.recorder().errors(), Lines{});
}

TEST(Tail, AReplacementAtLeastAsLongIsReadFromTheOldOffset) {
  TempFile file(kOldLines);
  Following follow(file);
  follow.sync();
  const std::uint64_t offset = size_of(file.path());
  TempFile replacement(std::string(offset - 1, 'r') + "\nafter\n" + kSentinel + "\n");
  ASSERT_EQ(std::rename(replacement.path().c_str(), file.path().c_str()), 0);
  EXPECT_EQ(follow.recorder().take_through(kSentinel), Lines{"after"});
}

TEST(Tail, ADeletedFileIsWaitedForSilently) {
  TempFile file(kOldLines);
  Following follow(file);
  follow.sync();
  ASSERT_EQ(::unlink(file.path().c_str()), 0);
  let_it_look();
  // Back, shorter than the old offset: read from its start.
  file.write(std::string("back\n") + kSentinel + "\n");
  EXPECT_EQ(follow.recorder().take_through(kSentinel), Lines{"back"});
  EXPECT_EQ(follow.recorder().errors(), Lines{});
}

TEST(Tail, AFailedReadIsReportedAndEndsTheFollower) {
  TempFile file(kOldLines);
  Following follow(file);
  follow.sync();
  const std::uint64_t offset = size_of(file.path());
  ASSERT_EQ(::unlink(file.path().c_str()), 0);
  ASSERT_EQ(::mkdir(file.path().c_str(), 0755), 0);  // opens, has a size, cannot be read
  const std::uint64_t size = size_of(file.path());
  if (size == 0 || size == offset) GTEST_SKIP() << "this file system's directory size";
  EXPECT_EQ(follow.recorder().errors(kPatience), Lines{system_error_text(EISDIR)});
  EXPECT_EQ(follow.recorder().lines(), Lines{});
}

// Regression: the follower took the file's size on its own thread, so a line appended
// before that thread ran was taken for one already there and never reported.
TEST(Tail, StartsWhereTheFileEndedWhenTheFollowerWasMade) {
  TempFile file(kOldLines);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto recorder = std::make_shared<Recorder>();
  TailFollower follower(file.path(), {}, stop, recorder);
  file.append("appended before the follower ran\n");
  std::thread thread([&] { follower.run(); });
  EXPECT_EQ(recorder->take_through("appended before the follower ran"), Lines{});
  stop->store(true);
  thread.join();
}

// Regression: a follower stopped while it paused read the file once more and reported what
// it found, beside the follower that took its place.
TEST(Tail, NothingIsReportedOnceTheStopFlagIsSet) {
  TempFile file(kOldLines);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto recorder = std::make_shared<Recorder>();
  std::thread thread(
      [follower = TailFollower(file.path(), {}, stop, recorder)]() mutable { follower.run(); });
  const bool synced = test_support::sync_with_follower(
      file,
      [&](const std::string& marker, std::chrono::milliseconds patience) {
        return recorder->wait_for(marker, patience);
      },
      kMarkerPatience, kPatience);
  recorder->forget_lines();
  stop->store(true);
  file.append("after the stop\n");
  thread.join();  // the follower has ended: all it reports is in
  ASSERT_TRUE(synced) << "the follower never reported a marker line";
  EXPECT_EQ(recorder->lines(), Lines{});
  EXPECT_EQ(recorder->errors(), Lines{});
}

TEST(Tail, StartupFailuresAreReportedAndEndTheFollower) {
  TempFile file(kOldLines);
  const std::string missing = file.dir() + "/missing.log";
  const RuleIn broken{"(", false, true, false};
  struct Case {
    std::string path;
    std::vector<RuleIn> rules;
    std::string error;
  };
  const Case cases[] = {
      {missing, {}, system_error_text(ENOENT)},
      {file.path(), {{"fine"}, broken}, "invalid pattern: ("},
      {missing, {broken}, "invalid pattern: ("},  // the rules are compiled first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto recorder = std::make_shared<Recorder>();
    // Run here: returning at all shows that the follower ended without being stopped.
    TailFollower(c.path, c.rules, std::make_shared<std::atomic<bool>>(false), recorder).run();
    EXPECT_EQ(recorder->errors(), Lines{c.error});
    EXPECT_EQ(recorder->lines(), Lines{});
  }
}

}  // namespace
}  // namespace quorvel
