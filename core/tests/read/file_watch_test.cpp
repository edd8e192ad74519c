// The watcher of an open log against a real file that the test appends to, truncates,
// replaces and deletes. Looks are taken one at a time on the test's thread, so what each
// one reports is known; one test runs the watcher on a thread of its own.
#include "quorvel/core/read/file_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test_support::TempFile;

struct Report {
  FileState state;
  LineCount new_lines;
  friend bool operator==(const Report&, const Report&) = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << state_label(r.state) << " " << r.new_lines;
}

// Every report, for the test to take in order.
class Recorder final : public WatchListener {
 public:
  void on_change(FileState state, LineCount new_lines) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({state, new_lines});
    changed_.notify_all();
  }

  // The reports since the last call.
  std::vector<Report> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(reports_, {});
  }

  // Waits, up to a generous deadline, for a report.
  bool wait_any() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return !reports_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;  // guarded by mutex_
};

// A watcher of `file` as if it had just been opened and indexed whole.
struct Watched {
  explicit Watched(const TempFile& file, const std::string& content) {
    auto opened = FileMap::open(file.path());
    identity = std::get<FileMap>(opened).identity();
    LineCount line_feeds = 0;
    for (char c : content) line_feeds += c == '\n' ? 1 : 0;
    indexed = std::make_shared<IndexedEnd>(IndexedEnd::Value{content.size(), line_feeds});
    watcher = std::make_unique<FileWatcher>(file.path(), identity, indexed, recorder);
  }

  // One look, and what it reported.
  std::vector<Report> look() {
    watcher->look();
    return recorder->take();
  }

  FileIdentity identity;
  std::shared_ptr<IndexedEnd> indexed;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<FileWatcher> watcher;
};

using Reports = std::vector<Report>;

TEST(FileWatcher, CountsAppendedLinesAndReportsOnlyChanges) {
  TempFile file("one\ntwo\n");
  Watched w(file, "one\ntwo\n");
  EXPECT_EQ(w.look(), Reports{});  // nothing changed: nothing said
  file.append("three\nfour\nfi");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 2}}));
  EXPECT_EQ(w.look(), Reports{});
  file.append("ve\n");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 3}}));
  file.append(std::string(200'000, 'x'));  // more than one read, no line feed
  EXPECT_EQ(w.look(), Reports{});
  file.append("\n");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 4}}));
}

// A refresh moves the indexed end: the watcher says again what lies past it, even none.
TEST(FileWatcher, ReportsWhatIsLeftAfterEachRefresh) {
  TempFile file("a\n");
  Watched w(file, "a\n");
  file.append("b\nc\n");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 2}}));
  w.indexed->set({4, 2});  // took in "b" only
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 1}}));
  w.indexed->set({6, 3});  // and then "c"
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 0}}));
  EXPECT_EQ(w.look(), Reports{});
  // A refresh that read further than the watcher did: counting goes on from its end.
  file.append("d\ne\n");
  w.indexed->set({10, 5});
  file.append("f\n");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 1}}));
}

TEST(FileWatcher, ReportsTruncatedReplacedAndDeleted) {
  TempFile file("first line\nsecond line\n");
  Watched w(file, "first line\nsecond line\n");
  ASSERT_EQ(truncate(file.path().c_str(), 5), 0);
  EXPECT_EQ(w.look(), (Reports{{FileState::Truncated, 0}}));
  EXPECT_EQ(w.look(), Reports{});

  file.write("first line\nsecond line\n");  // the same file again, as long as indexed
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 0}}));

  const std::string other = file.dir() + "/other.log";
  {
    TempFile unused("x");  // the name of a fresh file to move over the path
    ASSERT_EQ(std::rename(unused.path().c_str(), other.c_str()), 0);
  }
  const std::string moved = file.dir() + "/moved.log";
  ASSERT_EQ(std::rename(file.path().c_str(), moved.c_str()), 0);
  EXPECT_EQ(w.look(), (Reports{{FileState::Deleted, 0}}));
  ASSERT_EQ(std::rename(other.c_str(), file.path().c_str()), 0);
  EXPECT_EQ(w.look(), (Reports{{FileState::Replaced, 0}}));
  ASSERT_EQ(std::rename(moved.c_str(), file.path().c_str()), 0);  // the watched file back
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 0}}));
  ASSERT_EQ(unlink(file.path().c_str()), 0);
  EXPECT_EQ(w.look(), (Reports{{FileState::Deleted, 0}}));
}

// Regression: after a truncation the watcher went on counting from where it had read
// before it, so the lines written anew were miscounted.
TEST(FileWatcher, CountsAnewAfterATruncation) {
  TempFile file("a\n");
  Watched w(file, "a\n");
  file.append("b\nc\n");
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 2}}));
  ASSERT_EQ(truncate(file.path().c_str(), 0), 0);
  EXPECT_EQ(w.look(), (Reports{{FileState::Truncated, 0}}));
  file.write("a\nxxxxxx\n");  // longer than what was read before, one line past the index
  EXPECT_EQ(w.look(), (Reports{{FileState::Grown, 1}}));
}

// The watcher keeps what it saw: once the file was shorter than the index, the index's
// lines past the cut may be gone, however long the file grows again.
TEST(FileWatcher, NotesACutOnTheIndexedEnd) {
  TempFile file("first line\nsecond line\n");
  Watched w(file, "first line\nsecond line\n");
  file.append("third\n");
  w.look();
  EXPECT_FALSE(w.indexed->cut_seen());
  ASSERT_EQ(truncate(file.path().c_str(), 5), 0);
  w.look();
  EXPECT_TRUE(w.indexed->cut_seen());
  file.write("first line\nsecond line\nthird\n");
  w.look();
  EXPECT_TRUE(w.indexed->cut_seen());
}

// The copy of an index's last bytes tells a file that grew from one cut and written again.
TEST(EndSample, TellsWhetherTheFileStillHoldsWhatWasIndexed) {
  std::string big;
  for (int i = 0; big.size() < 3 * kEndSampleBytes; ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string indexed;
    std::string now;  // the file's bytes when looked at again
    bool held;
  };
  const Case cases[] = {
      {"unchanged", "a\nb\n", "a\nb\n", true},
      {"appended to", "a\nb\n", "a\nb\nc\n", true},
      {"a last line that went on", "a\nb", "a\nbc\n", true},
      {"cut short", "a\nb\n", "a\n", false},
      {"written again, longer", "a\nb\n", "x\ny\nz\n", false},
      {"written again, as long", "a\nb\n", "a\nc\n", false},
      {"cut, then written after a hole", "a\nb\n", std::string(4, '\0') + "c\n", false},
      {"a long file appended to", big, big + "more\n", true},
      {"changed before the last 4 KiB: only a watcher that saw the cut tells", big,
       "X" + big.substr(1), true},
      {"a long file changed in its last 4 KiB", big, big.substr(0, big.size() - 2) + "!\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.indexed);
    const EndSample sample = sample_end(c.indexed);
    EXPECT_EQ(sample.end, c.indexed.size());
    EXPECT_EQ(sample.bytes.size(), std::min(c.indexed.size(), kEndSampleBytes));
    file.write(c.now);
    const FileMap map = std::move(std::get<FileMap>(FileMap::open(file.path())));
    EXPECT_EQ(still_holds(map.fd(), sample), c.held);
  }
}

TEST(FileWatcher, RunsOnItsThreadUntilStopped) {
  TempFile file("a\n");
  Watched w(file, "a\n");
  std::thread thread([&] { w.watcher->run(); });
  file.append("b\n");
  const bool reported = w.recorder->wait_any();
  w.watcher->stop();
  thread.join();
  ASSERT_TRUE(reported);
  EXPECT_EQ(w.recorder->take(), (Reports{{FileState::Grown, 1}}));
}

}  // namespace
}  // namespace quorvel
