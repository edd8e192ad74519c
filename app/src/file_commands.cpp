// open_file and fetch_lines: opening, indexing and classifying a log while other
// commands still read the previous one, then publishing it whole unless it was stopped
// first, and watching it from then on; and reading runs of the current view as display
// text.
#include "file_commands.hpp"

#include <sys/stat.h>

#include "command_checks.hpp"
#include "line_commands.hpp"
#include "list_arguments.hpp"
#include "long_work.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/read/decode_source.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "refresh_command.hpp"

namespace quorvel::app {

namespace {

Json utc_or_null(std::optional<Timestamp> ts) {
  return ts ? Json(format_utc(*ts)) : Json(nullptr);
}

}  // namespace

Json file_meta(const std::string& path, Bytes bytes, const LineIndex& index, const TimeReader& time,
               std::chrono::steady_clock::time_point started) {
  const auto first = first_timestamp(bytes, time);
  const auto last = last_timestamp(bytes, time, index.checkpoints().back());

  Json meta = Json::object();
  meta["path"] = display_path(path);
  meta["size_mb"] = static_cast<double>(bytes.size()) / 1048576.0;
  meta["total_lines"] = index.line_count();
  meta["format"] = reader_label(time);
  meta["has_timestamps"] = time.reads_times();
  meta["first_ts"] = utc_or_null(first);
  meta["last_ts"] = utc_or_null(last);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  meta["index_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return meta;
}

CommandResult open_file(AppState& state, const Json& args) {
  std::string path = path_arg(args, "path");
  Change change = state.change();

  // A compressed or UTF-16 file is decoded here, its progress counted in the file's bytes.
  OpenSourceResult opened;
  {
    ProgressReport progress(state, change, "open_file", [path] {
      struct stat st {};
      return stat(path.c_str(), &st) == 0 ? static_cast<ByteCount>(st.st_size) : ByteCount{0};
    });
    opened = open_source(path, default_decode_options(), progress.control());
  }
  if (auto* error = std::get_if<OpenError>(&opened)) {
    return CommandResult::failure(open_error_text(path, *error));
  }
  if (auto* error = std::get_if<DecodeError>(&opened)) {
    return CommandResult::failure(decode_error_text(*error));
  }
  end_if_stopped(opened);
  LoadedFile file;
  file.map = std::move(std::get<OpenedSource>(opened).map);
  file.path = std::move(path);
  file.source = std::get<OpenedSource>(opened).facts;
  return publish_file(state, change, std::move(file), std::nullopt);
}

CommandResult publish_file(AppState& state, Change& change, LoadedFile file,
                           std::optional<LogFormat> format) {
  const Bytes bytes = file.map.bytes();
  ProgressReport progress(state, change, "open_file", [size = file.map.size()] { return size; });
  const auto started = std::chrono::steady_clock::now();
  auto built = LineIndex::build_from_fd(file.map.fd(), bytes, {}, progress.control());
  end_if_stopped(built);
  file.index = std::move(std::get<LineIndex>(built));
  file.format = format ? *format : detect_format(bytes);
  file.levels = learn_level_field(bytes, file.index);
  Json meta = file_meta(file.path, bytes, file.index, file.time(), started);
  const LineCount line_feeds = file.index.line_count() - (bytes.back() == '\n' ? 0 : 1);

  // The last moment a stop undoes the open: nothing is published yet.
  end_if_stopped(change);
  // The tail follows the file shown: it ends with it, and only then, so that an open that
  // fails or is stopped leaves the open file's tail running.
  stop_tail(state);
  // The previous file's watcher is done before this file is shown, so that nothing it
  // reported can be taken for news of this one.
  end_watching(state);
  // A decoded copy is not watched: the file's own growth is no growth of the copy, and
  // neither refresh nor tail takes it in.
  if (!file.source.decoded()) {
    file.indexed = std::make_shared<IndexedEnd>(IndexedEnd::Value{bytes.size(), line_feeds});
    file.end_sample = sample_end(bytes);
  }
  // The previous file, if any, is unmapped and closed right here.
  change.replace_file(std::move(file));
  start_watching(state, *change.file());
  return CommandResult::success(std::move(meta));
}

CommandResult fetch_lines(AppState& state, const Json& args) {
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint32_t count = u32_arg(args, "count");

  auto slot = state.file();
  // Shared with fetch_file_lines: read in place, the last line never searched for its end.
  return display_lines(list_of(require_file(*slot), Scope::View), start, count);
}

}  // namespace quorvel::app
