// Noticing what happens to an open log under the viewer: whole lines appended past its
// index, or the file truncated, replaced or deleted. A watcher looks by path, as the live
// tail does (tail.hpp); the command layer runs it on a thread of its own and turns its
// reports into events. Taking appended lines into the index is in line_index.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/read/file_map.hpp"

namespace quorvel {

inline constexpr std::chrono::milliseconds kWatchPause{250};  // between two looks at the file
inline constexpr std::size_t kWatchChunk = 65536;             // bytes read at most per read call

// What became of the mapped file, seen through its path.
enum class FileState : std::uint8_t {
  Grown,      // still at its path, at least as long as indexed (perhaps no longer)
  Truncated,  // still at its path, shorter than indexed
  Replaced,   // the path names another file
  Deleted,    // the path names nothing
};

std::string_view state_label(FileState state) noexcept;  // "grown", "truncated", ...

// One look at the file at `path`, against the file `identity` indexed up to `indexed`
// bytes: its state and, while it is that file, its size. `os_error` is set instead (and
// the rest means nothing) when the path can be neither opened nor ruled out, for a reason
// other than naming nothing (a permission, say).
struct FileLook {
  FileState state = FileState::Grown;
  ByteCount size = 0;
  int os_error = 0;
};
FileLook look_at(const std::string& path, FileIdentity identity, ByteCount indexed);

// Where the line index of a watched file ends: its bytes, and the line feeds among them.
// Each refresh moves it; the watcher reads it. A read sees one whole pair that set() wrote.
// The watcher also notes here that it saw the file shorter than this end.
class IndexedEnd {
 public:
  struct Value {
    ByteCount bytes = 0;
    LineCount line_feeds = 0;
    friend bool operator==(const Value&, const Value&) = default;
  };

  explicit IndexedEnd(Value value) : value_(value) {}
  Value get() const;
  void set(Value value);

  // Whether the file was once seen shorter than the index's end. What it holds past the cut
  // was written after it, even once it is as long again, so the indexed lines there may be
  // gone: never cleared, since a reload indexes the file anew with an end of its own.
  bool cut_seen() const { return cut_.load(std::memory_order_acquire); }
  void note_cut() { cut_.store(true, std::memory_order_release); }

 private:
  mutable std::mutex mutex_;
  Value value_;  // guarded by mutex_
  std::atomic<bool> cut_{false};
};

inline constexpr std::size_t kEndSampleBytes = 4096;  // bytes kept of an index's end

// The last bytes an index took in (up to kEndSampleBytes), copied when it took them in. A
// file cut and written again past its old end (a copy-and-truncate rotation) is the same
// file, at least as long, through its path and through the map alike, whose pages show what
// it holds now: only a copy tells whether the bytes indexed are still there.
struct EndSample {
  ByteOffset end = 0;  // where the bytes end: the index's end
  std::string bytes;   // the bytes just before it
  friend bool operator==(const EndSample&, const EndSample&) = default;
};

// The sample of `indexed`, the bytes as the index took them in.
EndSample sample_end(Bytes indexed);

// Whether the file behind `fd` still holds `sample`'s bytes where they were taken: false when
// they differ, or the file ends before them, or they cannot be read.
bool still_holds(int fd, const EndSample& sample);

// Where a watcher reports. Called on the watcher's thread only.
class WatchListener {
 public:
  virtual ~WatchListener() = default;
  // The file's state, and for Grown the line feeds in it past the indexed end: each ends a
  // line that a refresh would take in (a new one, or a last line indexed without its end).
  // Called when this differs from the last report (at first: Grown with 0), and after each
  // move of the indexed end while the file is Grown.
  virtual void on_change(FileState state, LineCount new_lines) = 0;
};

class FileWatcher {
 public:
  // Watches the file `identity` at `path`, whose index ends where `indexed` says.
  // A look that finds the file shorter than the indexed end notes it there (note_cut).
  FileWatcher(std::string path, FileIdentity identity, std::shared_ptr<IndexedEnd> indexed,
              std::shared_ptr<WatchListener> listener);

  // One look: reopens the path, reads only the bytes appended since the last look (line
  // feeds are counted once, never again, unless the file shrinks below what was read) and
  // reports when something changed. A path that cannot be looked at for another reason
  // than naming nothing is skipped until the next look.
  void look();

  // Looks every kWatchPause on the calling thread until stop() is called.
  void run();

  // Ends run() soon, also part-way through a look's reads; from any thread, any number of
  // times.
  void stop();

 private:
  bool stopping() const { return stop_flag_.load(std::memory_order_relaxed); }

  std::string path_;
  FileIdentity identity_;
  std::shared_ptr<IndexedEnd> indexed_;
  std::shared_ptr<WatchListener> listener_;
  ByteOffset read_to_ = 0;                 // bytes of the file whose line feeds are counted
  LineCount line_feeds_ = 0;               // line feeds in [0, read_to_)
  FileState reported_ = FileState::Grown;  // the last report, or what holds at the start
  LineCount reported_lines_ = 0;
  IndexedEnd::Value reported_end_;  // the indexed end at the last report
  std::unique_ptr<char[]> buffer_;  // kWatchChunk bytes, reused by every read

  std::atomic<bool> stop_flag_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
};

}  // namespace quorvel
