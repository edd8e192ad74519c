// The follower of tail.hpp: each cycle one open, one size query and one close, then reads
// of at most 64 KiB into one buffer kept for life, cut into lines with the vectorised
// byte search of byte_scan.hpp and tested with the Matcher of rules.hpp.
#include "quorvel/core/read/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>
#include <variant>

#include "base/unique_fd.hpp"
#include "quorvel/core/base/system_error.hpp"
#include "quorvel/core/base/types.hpp"
#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/read/detail/tail_cycles.hpp"
#include "quorvel/core/text/display_line.hpp"

namespace quorvel {
namespace {

std::atomic<std::uint64_t> cycles_finished{0};  // by every follower: tail_cycles.hpp

// After a line this long has been assembled, its buffer is given back rather than kept
// for the follower's life.
constexpr std::size_t kPendingKeep = 1 << 20;

// A descriptor, closed at the end of its scope.

// Read-only. POSIX locks nothing on open, so writers, renames and deletions by others go
// on unhindered. O_NONBLOCK: a FIFO put at the path must not hang the follower where it
// can no longer see its stop flag.
detail::UniqueFd open_for_reading(const std::string& path) {
  return detail::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// 0, or the errno of the failed query.
int query_size(int fd, ByteCount& size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  size = static_cast<ByteCount>(st.st_size);
  return 0;
}

// 0 with the file's size now, or the errno of the failed open or size query.
int size_at_start(const std::string& path, ByteCount& size) {
  detail::UniqueFd fd = open_for_reading(path);
  if (!fd.ok()) return errno;
  return query_size(fd.get(), size);
}

// Whether the follower was told to end. Read before every report: the stop comes before
// the start of a follower that takes this one's place, so nothing reported after it could
// be reported by that one too.
bool stopped(const TailStopFlag& stop) {
  return stop->load();
}

// What a follower keeps from one cycle to the next.
class Reader {
 public:
  Reader(const Matcher& matcher, TailListener& listener, const TailStopFlag& stop, ByteOffset start)
      : matcher_(matcher),
        listener_(listener),
        stop_(stop),
        position_(start),
        buffer_(std::make_unique_for_overwrite<char[]>(kTailChunk)) {}

  // One look at the file: 0, or the errno of a failure that ends the follower. A file
  // that cannot be opened or sized right now is only skipped, since it may be in the
  // middle of being replaced. A stop seen before a line is reported ends the look there.
  int cycle(const std::string& path) {
    detail::UniqueFd fd = open_for_reading(path);
    if (!fd.ok()) return 0;
    ByteCount size = 0;
    if (query_size(fd.get(), size) != 0) return 0;
    if (size < position_) {
      // Truncated or replaced by something shorter: whatever it holds now is new.
      position_ = 0;
      pending_.clear();
    }
    if (size == position_) return 0;
    if (::lseek(fd.get(), static_cast<off_t>(position_), SEEK_SET) < 0) return errno;
    // Bytes appended after the size query wait for the next cycle, so one cycle is bounded
    // even while a writer keeps going.
    for (ByteCount remaining = size - position_; remaining > 0;) {
      const auto want = static_cast<std::size_t>(std::min<ByteCount>(remaining, kTailChunk));
      const ssize_t n = ::read(fd.get(), buffer_.get(), want);
      if (n < 0 && errno == EINTR) continue;  // a signal, not a failure of the file
      if (n < 0) return errno;
      if (n == 0) break;  // shrank since the size query: the next cycle notices
      const auto got = static_cast<ByteCount>(n);
      remaining -= got;
      position_ += got;
      if (!cut(buffer_.get(), buffer_.get() + n)) break;
    }
    return 0;
  }

 private:
  // Lines wholly inside the chunk are tested where they lie; only a line that began in an
  // earlier chunk is assembled in pending_. False when the follower was stopped before a
  // line it would have reported.
  bool cut(const char* p, const char* end) {
    for (;;) {
      const char* lf = byte_scan::find_byte(p, end, '\n');
      if (lf == end) {
        pending_.append(p, end);
        return true;
      }
      Bytes line(p, static_cast<std::size_t>(lf - p));
      if (!pending_.empty()) {
        pending_.append(line);
        line = pending_;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (matcher_.matches(line)) {
        if (stopped(stop_)) return false;
        listener_.on_line(display_line(line));
      }
      if (pending_.capacity() > kPendingKeep) {
        std::string().swap(pending_);
      } else {
        pending_.clear();
      }
      p = lf + 1;
    }
  }

  const Matcher& matcher_;
  TailListener& listener_;
  const TailStopFlag& stop_;
  ByteOffset position_;             // bytes of the file read so far
  std::unique_ptr<char[]> buffer_;  // kTailChunk bytes, reused by every read
  std::string pending_;             // a line whose LF has not been read yet
};

}  // namespace

TailFollower::TailFollower(std::string path, std::vector<RuleIn> rules, TailStopFlag stop,
                           std::shared_ptr<TailListener> listener)
    : path_(std::move(path)),
      rules_(std::move(rules)),
      stop_(std::move(stop)),
      listener_(std::move(listener)) {
  // Taken here, on the caller's thread, so that a line appended as soon as the caller goes
  // on is one the follower reports, however late its own thread starts.
  start_error_ = size_at_start(path_, start_);
}

void TailFollower::run() {
  auto compiled = Matcher::compile(rules_);
  if (auto* error = std::get_if<std::string>(&compiled)) {
    report_error(std::move(*error));
    return;
  }
  const Matcher& matcher = std::get<Matcher>(compiled);
  if (start_error_ != 0) {
    report_error(system_error_text(start_error_));
    return;
  }

  int error = 0;
  try {
    Reader reader(matcher, *listener_, stop_, start_);
    // Looked at after every pause too: a follower stopped while it paused must not read
    // lines that the follower taking its place reports as well.
    while (error == 0 && !stopped(stop_)) {
      std::this_thread::sleep_for(kTailPause);
      if (stopped(stop_)) break;
      error = reader.cycle(path_);
      cycles_finished.fetch_add(1, std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
    // A line without end can outgrow memory; the reader and its pending line are gone by
    // now, so there is room to say so.
    error = ENOMEM;
  }
  if (error != 0) report_error(system_error_text(error));
}

namespace detail {

std::uint64_t tail_cycles_finished() {
  return cycles_finished.load(std::memory_order_acquire);
}

}  // namespace detail

void TailFollower::report_error(std::string text) {
  // A stopped follower says nothing more: its news would be taken for its successor's.
  if (!stopped(stop_)) listener_->on_error(std::move(text));
}

}  // namespace quorvel
