// The one state every command reaches: the open file, the running tail's stop flag and the
// open file's watcher, each in a slot under its own lock, reachable only through an
// accessor that holds it; commands that change the file slot also hold the right to change
// it, one at a time, and the stop flag of that change. The commands that use it are in
// commands.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quorvel/app/events.hpp"
#include "quorvel/core/read/decode_source.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/read/file_watch.hpp"
#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/time/log_format.hpp"
#include "quorvel/core/view/line_level.hpp"
#include "quorvel/core/view/timeline.hpp"
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/write/merge_origins.hpp"

namespace quorvel::app {

// The files a merged log was made of, and which of them each of its lines came from.
struct MergedFiles {
  std::vector<std::string> paths;        // as given, in the merge's order
  std::vector<SourceFacts> sources;      // how each was read
  std::vector<std::uint8_t> line_parts;  // per line of the merged text, an index of `paths`
  MergeOrigins origins;                  // per line of the merged text, its place in its file
  // The year its lines that write none take: that of the file written last, whose month
  // places the others' lines too (a later month is of the year before). The merge read each
  // file with its own; one reading of the merged text can only have one.
  YearContext year;
};

// The open file, replaced whole by each successful open.
struct LoadedFile {
  FileMap map;
  std::string path;  // exactly as the open command received it
  // What `map` was made from: a compressed or UTF-16 file is mapped as its decoded copy.
  SourceFacts source;
  LineIndex index;
  std::optional<View> view;               // absent: the whole file
  LogFormat format = LogFormat::Unknown;  // as detected
  // Where its lines state their level, learnt from a sample on open and refresh.
  LevelField levels;
  // A merged log of files of several formats: those after `format`, as TimeReader::also.
  std::uint8_t also_formats = 0;
  // A merged log of files read with layouts: those layouts, as TimeReader::also_layouts.
  std::uint32_t also_layouts = 0;
  std::shared_ptr<const MergedFiles> merged;  // absent: one file
  // The layout set_time_format chose, which reads the lines instead of `format`.
  std::optional<TimeReader> chosen_time;
  // The timeline's stamps of this file, read on first use behind a lock of their own:
  // the readers that fill them share the slot's.
  std::unique_ptr<StampCache> stamps = std::make_unique<StampCache>();
  // The rules and range that made `view`, so that a refresh can carry it over to the lines
  // appended; absent with the view (a view stored without one stays as it is).
  std::optional<ViewRecipe> recipe;
  // Where the index ends, shared with the file's watcher, which counts what lies past it.
  std::shared_ptr<IndexedEnd> indexed;
  // The last bytes indexed, as they were then: a refresh takes nothing in unless the file
  // still holds them. Kept with `indexed`, for the file itself rather than a decoded copy.
  EndSample end_sample;

  // How every command reads this file's lines' times.
  TimeReader time() const {
    if (chosen_time) return *chosen_time;
    TimeReader reader(format);
    reader.also = also_formats;
    reader.also_layouts = also_layouts;
    if (merged) {
      reader.year = merged->year;
      reader.syslog_file_year = true;
    }
    return reader;
  }

  // The year lines that write none take from the file (time_layouts.hpp): its last
  // modification; for a decoded log, that of the file decoded, and for a merged log, its
  // files' (never that of the copy, written now).
  YearContext year_context() const;
};

// What a refresh publishes: a longer mapping of the open file, its index and format, and how
// the stored view follows them.
struct FileGrowth {
  FileMap map;
  LineIndex index;
  LogFormat format = LogFormat::Unknown;
  LevelField levels;
  LineCount line_feeds = 0;  // among the mapped bytes, for the watcher
  EndSample end_sample;      // of the mapped bytes
  // For a view with its recipe: how it follows the file, and `replaced`, the longer view
  // that takes its place.
  std::optional<ViewGrowth> view;
  View replaced;
  std::unique_ptr<StampCache> stamps = std::make_unique<StampCache>();  // none read yet
};

// Work that goes on beside the commands for as long as it is kept: releasing it ends the
// work and waits for it.
class Background {
 public:
  virtual ~Background() = default;
};

// A slot's content together with the lock that guards it, held for the accessor's life:
// a plain lock, or a shared one for the many readers of the file slot.
template <class T, class Lock = std::unique_lock<std::mutex>>
class Locked {
 public:
  Locked(typename Lock::mutex_type& mutex, T& value) : lock_(mutex), value_(value) {}
  T& operator*() const { return value_; }
  T* operator->() const { return &value_; }

 private:
  Lock lock_;
  T& value_;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class AppState;

// The right to change the file slot, held for a whole command that changes the state
// (opening a file, computing or writing a view): one at a time. Nothing else changes the
// slot meanwhile, so the change reads the open file without the slot's lock, and the
// reads of the slot go on beside it; the lock is taken only to publish. Each change has a
// stop flag of its own, which AppState::stop_change sets while it runs.
class Change {
 public:
  ~Change();
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // The open file as it stands.
  const std::optional<LoadedFile>& file() const;
  // Publishes a newly opened file (view absent); the previous one is released here.
  void replace_file(LoadedFile file);
  // Publishes the open file's view (absent: the whole file) and what made it. There must be
  // a file.
  void set_view(std::optional<View> view, std::optional<ViewRecipe> recipe = std::nullopt);
  // Publishes the open file grown longer, keeping its path. There must be a file, and a view
  // wherever `growth` says how one follows; `growth.view` keep plus added lines must fit
  // in the view's room unless `growth.replaced` is given. The previous map is released here.
  void grow_file(FileGrowth growth);
  // Reads the open file's times with `chosen` from now on (absent: the detected format),
  // dropping the timeline's stamps read before. There must be a file.
  void choose_time(std::optional<TimeReader> chosen);

  // Set once this change is told to stop: the engine reads it between pieces of its work,
  // and the command reads it once more before it publishes anything.
  const std::atomic<bool>& stop_flag() const { return stop_; }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

 private:
  friend class AppState;
  explicit Change(AppState& state);
  std::unique_lock<std::mutex> lock_;
  AppState& state_;
  std::atomic<bool> stop_{false};
};

class AppState {
 public:
  // `events` receives what background work (the tail follower) reports; by default
  // nobody listens.
  explicit AppState(std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>())
      : events_(std::move(events)) {}

  // The file slot for reading, under its lock, shared with the other readers.
  Locked<const std::optional<LoadedFile>, std::shared_lock<std::shared_mutex>> file() {
    return {file_mutex_, file_};
  }
  // Waits for the changes begun before, then holds the right to change the file slot.
  Change change() { return Change(*this); }
  Locked<StopFlag> tail() { return {tail_mutex_, tail_stop_}; }
  // The open file's watcher: replaced by each open that succeeds, ended with the state.
  Locked<std::unique_ptr<Background>> watcher() { return {watcher_mutex_, watcher_}; }

  // Tells the change running at this moment, if any, to stop; one begun later never sees
  // it. Never waits for the change.
  void stop_change();

  // Raised by every change published to the file slot: two reads that see the same
  // version see the same file and view.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

  // Shared, so a follower thread can keep emitting after the command that started it.
  const std::shared_ptr<EventSink>& events() const { return events_; }

 private:
  friend class Change;
  std::shared_ptr<EventSink> events_;
  std::mutex change_mutex_;       // taken before file_mutex_, never after it
  std::shared_mutex file_mutex_;  // shared by reads, taken alone to publish
  std::optional<LoadedFile> file_;
  std::atomic<std::uint64_t> version_{0};  // written under file_mutex_
  std::mutex tail_mutex_;
  StopFlag tail_stop_;  // empty: no follower started since the last stop

  std::mutex running_mutex_;                   // taken alone, for a moment
  std::atomic<bool>* running_stop_ = nullptr;  // the running change's flag; guarded by it

  // Last, so that the watcher ends before anything else of the state goes.
  std::mutex watcher_mutex_;
  std::unique_ptr<Background> watcher_;
};

// Tells the most recently started follower to end, without waiting for it, and
// empties the tail slot.
void stop_tail(AppState& state);

}  // namespace quorvel::app
