// refresh: a change that maps the open file anew up to its last whole line, extends the
// index from the old end and the stored view over the lines from there, and publishes it
// all at once unless it was stopped, or the file was cut meanwhile. And the open file's
// watcher: the engine's FileWatcher on a thread of its own, its reports sent as events.
#include "refresh_command.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "command_checks.hpp"
#include "file_commands.hpp"
#include "long_work.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/base/system_error.hpp"

namespace quorvel::app {
namespace {

// Whether the lines the open file's index took in may no longer be what the file holds:
// the file is shorter than its map, the guard put zeros in the map, the watcher saw it
// shorter than the index, or the bytes just before the index's end changed (a file cut and
// written again past that end, as a copy-and-truncate rotation leaves it).
bool taken_in_lost(const LoadedFile& file) {
  return file.map.cut_short() || (file.indexed && file.indexed->cut_seen()) ||
         !still_holds(file.map.fd(), file.end_sample);
}

Json grown_meta(Json meta, LineCount appended, LineCount view_lines) {
  meta["appended_lines"] = appended;
  meta["view_lines"] = view_lines;
  return meta;
}

// Turns a watcher's reports into events. A failed or throwing emit is dropped: the watcher
// goes on either way, and its next report tells the page where things stand.
class ChangeEvents final : public WatchListener {
 public:
  explicit ChangeEvents(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}

  void on_change(FileState state, LineCount new_lines) override {
    Json payload = Json::object();
    payload["state"] = state_label(state);
    if (state == FileState::Grown) payload["new_lines"] = new_lines;
    try {
      events_->emit("file-changed", payload);
    } catch (const std::exception&) {
      // Undelivered: the page misses this one report.
    }
  }

 private:
  std::shared_ptr<EventSink> events_;
};

// A watcher running on its own thread, ended and waited for when released.
class Watch final : public Background {
 public:
  explicit Watch(std::shared_ptr<FileWatcher> watcher)
      : watcher_(std::move(watcher)), thread_([watcher = watcher_] { watcher->run(); }) {}
  ~Watch() override {
    watcher_->stop();
    thread_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::shared_ptr<FileWatcher> watcher_;
  std::thread thread_;  // last: it starts once the watcher is in place
};

}  // namespace

CommandResult refresh(AppState& state, const Json&) {
  Change change = state.change();
  const LoadedFile& file = require_file(change.file());
  // Its map is a decoded copy, which the file's growth never reaches.
  if (auto refusal = refresh_refusal(file.source)) return CommandResult::failure(*refusal);
  const auto started = std::chrono::steady_clock::now();
  const FileMap& old_map = file.map;
  const ByteCount old_size = old_map.size();

  // The size is read once, here: what is appended from now on waits for the next refresh.
  const FileLook look = look_at(file.path, old_map.identity(), old_size);
  if (auto error = look_error_text(look)) return CommandResult::failure(*error);
  if (taken_in_lost(file)) return CommandResult::failure(kLogTruncated);
  const ByteOffset end = old_map.whole_lines_end(look.size);
  const LineCount view_lines = file.view ? file.view->size() : file.index.line_count();
  if (end == old_size) {
    return CommandResult::success(grown_meta(
        file_meta(file.path, old_map.bytes(), file.index, file.time(), started), 0, view_lines));
  }

  auto remapped = old_map.remap(end);
  if (auto* error = std::get_if<OpenError>(&remapped)) {
    return CommandResult::failure(system_error_text(error->os_error));
  }
  FileGrowth growth;
  growth.map = std::move(std::get<FileMap>(remapped));
  const Bytes bytes = growth.map.bytes();
  // Where the lines that are new or longer begin: a last line mapped without its line feed
  // is taken in again whole, since its text went on.
  const bool whole_end = bytes[old_size - 1] == '\n';
  const ByteOffset resume =
      whole_end ? old_size : file.index.seek(bytes, file.index.line_count() - 1);
  const bool follows = file.view && file.recipe;
  std::optional<ViewGrowthResult> grown;
  TimeReader time;  // how the grown file's times are read
  {
    ProgressReport progress(state, change, "refresh",
                            [=] { return (end - old_size) + (follows ? end - resume : 0); });
    auto extended = file.index.extended(growth.map.fd(), bytes, {}, progress.control());
    end_if_stopped(extended);
    growth.index = std::move(std::get<LineIndex>(extended));
    // Found again as an open finds it: a file of fewer lines than the sample may read
    // otherwise now (and a stored range then finds its window anew).
    growth.format = detect_format(bytes);
    growth.levels = learn_level_field(bytes, growth.index);
    // A layout set_time_format chose goes on reading the grown file.
    time = file.chosen_time ? *file.chosen_time : TimeReader(growth.format);
    if (follows) {
      const MappedLog log{bytes, growth.index, time, growth.map.fd()};
      grown = grow_view(log, *file.view, *file.recipe, resume, progress.control());
    }
  }
  if (grown) {
    end_if_stopped(*grown);
    if (const auto* error = std::get_if<ViewMemoryError>(&*grown)) {
      return CommandResult::failure(view_memory_text(*error));
    }
    ViewGrowth& view = std::get<ViewGrowth>(*grown);
    if (view.keep == 0) {
      growth.replaced = std::move(view.added);
    } else {
      // The longer view is made here, while reads go on.
      auto joined = joined_view(*file.view, {bytes, growth.index}, view.keep, view.added);
      if (const auto* error = std::get_if<ViewMemoryError>(&joined)) {
        return CommandResult::failure(view_memory_text(*error));
      }
      growth.replaced = std::move(std::get<View>(joined));
    }
    growth.view = std::move(view);
  }
  const LineIndex& index = growth.index;
  Json meta = file_meta(file.path, bytes, index, time, started);
  growth.end_sample = sample_end(bytes);
  // Another program may have cut the file while it was read: what was read is not its text.
  if (taken_in_lost(file) || growth.map.cut_short()) return CommandResult::failure(kLogTruncated);
  const LineCount appended = index.line_count() - file.index.line_count();
  const LineCount lines = !file.view    ? index.line_count()
                          : growth.view ? growth.replaced.size()
                                        : file.view->size();
  growth.line_feeds = index.line_count();  // the mapped bytes end with a line feed
  // The last moment a stop undoes the refresh: nothing is published yet.
  end_if_stopped(change);
  change.grow_file(std::move(growth));
  return CommandResult::success(grown_meta(std::move(meta), appended, lines));
}

void start_watching(AppState& state, const LoadedFile& file) {
  if (!file.indexed) return;
  auto watcher = std::make_shared<FileWatcher>(file.path, file.map.identity(), file.indexed,
                                               std::make_shared<ChangeEvents>(state.events()));
  std::unique_ptr<Background> watch;
  try {
    watch = std::make_unique<Watch>(std::move(watcher));
  } catch (const std::system_error&) {
    return;  // no thread to be had: the file is shown all the same, unwatched
  }
  std::swap(*state.watcher(), watch);
  // `watch` now holds what the slot held: nothing, after end_watching.
}

void end_watching(AppState& state) {
  std::unique_ptr<Background> watch;
  std::swap(*state.watcher(), watch);
  // Released here, outside the slot's lock: it waits for the watcher's thread.
}

}  // namespace quorvel::app
