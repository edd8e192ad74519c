// apply_view and export_view: rules are compiled before the change begins; the view is
// computed, or written out, while reads of the current view go on, and published whole
// with the rules and range that made it, so readers never see half of one. Both report
// progress and can be stopped (long_work.hpp). A decoded or merged log, whose text is held
// nowhere else, is exported whole without a view.
#include "view_commands.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "command_checks.hpp"
#include "long_work.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/time/range_bounds.hpp"
#include "quorvel/core/view/range_scan.hpp"
#include "quorvel/core/view/timeline.hpp"
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/write/export.hpp"

namespace quorvel::app {
namespace {

// Whether the open file's times go backwards somewhere, as the timeline reads its stamps
// (read now when no timeline has yet). A stop while they are read ends the command.
bool out_of_time_order(const LoadedFile& file, const MappedLog& log, const WorkControl& control) {
  auto stamps = file.stamps->stamps(log, control.stop_flag());
  if (const auto* error = std::get_if<TimelineError>(&stamps)) {
    if (*error == TimelineError::Stopped) throw CommandError(kStoppedText);
    return false;  // no line has a time: nothing is out of order
  }
  return std::get<const FileStamps*>(stamps)->out_of_order() > 0;
}

}  // namespace

CommandResult apply_view(AppState& state, const Json& args) {
  const std::vector<RuleIn> rules = rules_arg(args, "rules");
  const std::optional<std::string> from = optional_string_arg(args, "from");
  const std::optional<std::string> to = optional_string_arg(args, "to");
  // A range taken line by line where the file's times go backwards.
  const bool scan_given = args.contains("range_scan") && !args["range_scan"].is_null();
  const bool scan_asked = scan_given && bool_arg(args, "range_scan");

  auto compiled = Matcher::compile(rules);
  if (auto* error = std::get_if<std::string>(&compiled)) return CommandResult::failure(*error);
  Matcher& matcher = std::get<Matcher>(compiled);

  Change change = state.change();
  const LoadedFile& file = require_file(change.file());
  const auto started = std::chrono::steady_clock::now();
  const MappedLog log{file.map.bytes(), file.index, file.time(), file.map.fd()};

  std::optional<ViewResult> computed;
  std::optional<TimeRange> range;
  ByteOffset start = 0;
  ByteOffset end = 0;
  bool scanned = false;  // the range was taken by a scan of every line's time
  if (from || to) {
    if (!log.time.reads_times()) return CommandResult::failure(kNoTimestamps);
    range.emplace();
    if (from && !is_blank(*from)) {
      range->from = parse_bound(*from);
      if (!range->from) return CommandResult::failure(bound_error("From"));
    }
    if (to && !is_blank(*to)) {
      range->to = parse_bound(*to);
      if (!range->to) return CommandResult::failure(bound_error("To"));
    }
    if (scan_asked) {
      ProgressReport progress(state, change, "apply_view", [&log] { return log.bytes.size(); });
      scanned = out_of_time_order(file, log, progress.control());
      if (scanned) computed = scan_range(log, *range, matcher, progress.control());
    }
    if (scanned) {
      end = log.bytes.size();
    } else {
      std::tie(start, end) = range_window(log, *range);
      ProgressReport progress(state, change, "apply_view", [start, end] { return end - start; });
      computed = filter_range(log, start, end, matcher, progress.control());
    }
  } else if (!matcher.empty()) {
    ProgressReport progress(state, change, "apply_view", [&log] { return log.bytes.size(); });
    computed = filter_blocks(log, matcher, progress.control());
  }
  std::optional<View> view;
  if (computed) {
    end_if_stopped(*computed);
    // Refused before anything is published: the previous view stays.
    if (const auto* error = std::get_if<ViewMemoryError>(&*computed)) {
      return CommandResult::failure(view_memory_text(*error));
    }
    view = std::move(std::get<View>(*computed));
  }

  const bool filtered = view.has_value();
  const std::uint64_t lines = filtered ? view->size() : file.index.line_count();
  // The last moment a stop undoes the filter: the previous view is still the one stored.
  end_if_stopped(change);
  std::optional<ViewRecipe> recipe;
  if (filtered) recipe = ViewRecipe{std::move(matcher), range, start, end, scanned};
  change.set_view(std::move(view), std::move(recipe));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  Json meta = Json::object();
  meta["lines"] = lines;
  meta["elapsed_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  meta["filtered"] = filtered;
  if (scan_given) meta["range_scan"] = scanned;
  return CommandResult::success(std::move(meta));
}

namespace {

// The whole text of a decoded or merged log, as it is; the reply counts its lines.
CommandResult export_whole_text(AppState& state, const Change& change, const LoadedFile& file,
                                const std::string& out) {
  ProgressReport progress(state, change, "export_view",
                          [&file] { return file.map.bytes().size(); });
  auto written = export_text(file.map, out, progress.control());
  if (auto* error = std::get_if<ExportError>(&written)) {
    return CommandResult::failure(export_error_text(*error));
  }
  return CommandResult::success(static_cast<std::uint64_t>(file.index.line_count()));
}

}  // namespace

CommandResult export_view(AppState& state, const Json& args) {
  const std::string out = path_arg(args, "out");
  // Held so the view cannot change while it is written; reads go on beside it.
  const Change change = state.change();
  const LoadedFile& file = require_file(change.file());
  if (!file.view) {
    // A plain file's whole export would be a copy of a file the user already has; a
    // decoded or merged log's text exists only as the copy held here.
    if (!file.source.decoded()) return CommandResult::failure(kWholeFileExport);
    return export_whole_text(state, change, file, out);
  }
  const View& view = *file.view;
  ProgressReport progress(state, change, "export_view",
                          [&view, &file] { return export_bytes(view, file.map.bytes()); });
  // A stop leaves a file target as it was (export.hpp): it fails as Kind::Stopped.
  auto written = export_lines(file.map, view, out, progress.control());
  if (auto* error = std::get_if<ExportError>(&written)) {
    return CommandResult::failure(export_error_text(*error));
  }
  return CommandResult::success(std::get<std::uint64_t>(written));
}

}  // namespace quorvel::app
