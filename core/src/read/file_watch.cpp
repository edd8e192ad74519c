// The watcher of file_watch.hpp: each look one open by path, one size query and reads of
// only the bytes appended since the last look, whose line feeds are counted with the
// vectorised count of byte_scan.hpp into a running total that is never counted again.
#include "quorvel/core/read/file_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/unique_fd.hpp"
#include "quorvel/core/match/byte_scan.hpp"

namespace quorvel {
namespace {

// A descriptor, closed at the end of its scope.

// look_at, keeping the descriptor open for reading what was appended. O_NONBLOCK: a FIFO
// put at the path must not hang the look (it is another file anyway).
FileLook look_through(const std::string& path, FileIdentity identity, ByteCount indexed,
                      detail::UniqueFd& fd) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  FileLook look;
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      look.state = FileState::Deleted;
    } else {
      look.os_error = errno;
    }
    return look;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    look.os_error = errno;
    return look;
  }
  const FileIdentity seen{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
  look.size = static_cast<ByteCount>(st.st_size);
  if (seen != identity) {
    look.state = FileState::Replaced;
  } else if (look.size < indexed) {
    look.state = FileState::Truncated;
  }
  return look;
}

}  // namespace

std::string_view state_label(FileState state) noexcept {
  switch (state) {
    case FileState::Grown:
      return "grown";
    case FileState::Truncated:
      return "truncated";
    case FileState::Replaced:
      return "replaced";
    case FileState::Deleted:
      break;
  }
  return "deleted";
}

FileLook look_at(const std::string& path, FileIdentity identity, ByteCount indexed) {
  detail::UniqueFd fd(-1);
  return look_through(path, identity, indexed, fd);
}

IndexedEnd::Value IndexedEnd::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void IndexedEnd::set(Value value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

EndSample sample_end(Bytes indexed) {
  const std::size_t kept = std::min(indexed.size(), kEndSampleBytes);
  return {indexed.size(), std::string(indexed.substr(indexed.size() - kept))};
}

bool still_holds(int fd, const EndSample& sample) {
  std::string now(sample.bytes.size(), '\0');
  const ByteOffset from = sample.end - sample.bytes.size();
  for (std::size_t done = 0; done < now.size();) {
    const ssize_t n =
        ::pread(fd, now.data() + done, now.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file ends before them, or cannot be read
    done += static_cast<std::size_t>(n);
  }
  return now == sample.bytes;
}

FileWatcher::FileWatcher(std::string path, FileIdentity identity,
                         std::shared_ptr<IndexedEnd> indexed,
                         std::shared_ptr<WatchListener> listener)
    : path_(std::move(path)),
      identity_(identity),
      indexed_(std::move(indexed)),
      listener_(std::move(listener)),
      buffer_(std::make_unique_for_overwrite<char[]>(kWatchChunk)) {
  reported_end_ = indexed_->get();
  read_to_ = reported_end_.bytes;
  line_feeds_ = reported_end_.line_feeds;
}

void FileWatcher::look() {
  const IndexedEnd::Value end = indexed_->get();
  if (end.bytes > read_to_) {
    // A refresh took in more than this watcher has read: counting goes on from there.
    read_to_ = end.bytes;
    line_feeds_ = end.line_feeds;
  }
  detail::UniqueFd fd(-1);
  const FileLook seen = look_through(path_, identity_, end.bytes, fd);
  if (seen.os_error != 0) return;
  if (seen.state == FileState::Truncated) indexed_->note_cut();
  if (seen.state != FileState::Grown || seen.size < read_to_) {
    // Cut back, or not the file counted (for now): what was counted past the index may be
    // gone or written anew by the time the path shows it again, so it is counted again.
    read_to_ = end.bytes;
    line_feeds_ = end.line_feeds;
  }
  if (seen.state == FileState::Grown) {
    // Bytes appended after the size query wait for the next look, so a look is bounded.
    while (read_to_ < seen.size && !stopping()) {
      const auto want =
          static_cast<std::size_t>(std::min<ByteCount>(seen.size - read_to_, kWatchChunk));
      const ssize_t n = ::pread(fd.get(), buffer_.get(), want, static_cast<off_t>(read_to_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed read, or the file shrank since: the next look sees
      line_feeds_ += byte_scan::count_newlines(buffer_.get(), buffer_.get() + n);
      read_to_ += static_cast<ByteCount>(n);
    }
  }
  // A look cut short by stop() is not reported: its count may be part-way.
  if (stopping()) return;
  const LineCount lines = seen.state == FileState::Grown ? line_feeds_ - end.line_feeds : 0;
  const bool refreshed = seen.state == FileState::Grown && end != reported_end_;
  if (seen.state == reported_ && lines == reported_lines_ && !refreshed) return;
  reported_ = seen.state;
  reported_lines_ = lines;
  reported_end_ = end;
  listener_->on_change(seen.state, lines);
}

void FileWatcher::run() {
  for (;;) {
    {
      std::unique_lock lock(stop_mutex_);
      if (stop_wake_.wait_for(lock, kWatchPause, [this] { return stopping(); })) return;
    }
    look();
  }
}

void FileWatcher::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_flag_.store(true, std::memory_order_relaxed);
  }
  stop_wake_.notify_all();
}

}  // namespace quorvel
