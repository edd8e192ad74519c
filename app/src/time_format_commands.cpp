// suggest_time_format, time_formats and set_time_format over the layouts of time_layouts.hpp. A
// chosen layout stays with the open file until another is opened; the timeline's stamps, read with
// the previous reading, are dropped when it changes.
#include "time_format_commands.hpp"

#include <chrono>
#include <string>

#include "command_checks.hpp"
#include "file_commands.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/text/display_line.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/time_layouts.hpp"
#include "quorvel/core/time/time_reader.hpp"

namespace quorvel::app {

// Gives a null success, not a failure, when the file already reads times or no layout fits, so the
// caller can just offer nothing.
CommandResult suggest_time_format(AppState& state, const Json&) {
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  // A file that reads times already (a merged log's may be read with layouts) needs none.
  if (file.time().reads_times()) return CommandResult::success(nullptr);
  const Bytes bytes = file.map.bytes();
  // The fit carries the winning layout together with one line it read and the time it read there,
  // used below as the example.
  const auto fit = suggest_layout(bytes, file.year_context());
  if (!fit) return CommandResult::success(nullptr);
  const LayoutInfo& info = layout_info(fit->layout);
  Json result = Json::object();
  result["name"] = info.name;
  result["label"] = info.label;
  result["example_line"] = display_line(fit->line);
  result["example_utc"] = format_utc(fit->time);
  return CommandResult::success(std::move(result));
}

CommandResult time_formats(AppState& state, const Json&) {
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  // The tallies come back in the order the reply lists them; the same year context as the
  // suggestion is used, so counts match what suggest_time_format sees.
  const LayoutSample sample = sample_layouts(file.map.bytes(), file.year_context());
  Json layouts = Json::array();
  for (const LayoutTally& tally : sample.layouts) {
    const LayoutInfo& info = layout_info(tally.layout);
    Json entry = Json::object();
    entry["name"] = info.name;
    entry["label"] = info.label;
    entry["reads"] = tally.reads;
    entry["clocks"] = tally.clocks;
    // A layout that read no sampled line has no first match: both first_line and first_utc become
    // null together.
    entry["first_line"] = tally.first ? Json(display_line(tally.first->line)) : Json(nullptr);
    entry["first_utc"] = tally.first ? Json(format_utc(tally.first->time)) : Json(nullptr);
    layouts.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["sampled"] = sample.sampled;
  // Null both when nothing was chosen and when the chosen reading carries no layout.
  result["in_use"] = file.chosen_time && file.chosen_time->layout
                         ? Json(layout_info(*file.chosen_time->layout).name)
                         : Json(nullptr);
  result["layouts"] = std::move(layouts);
  return CommandResult::success(std::move(result));
}

CommandResult set_time_format(AppState& state, const Json& args) {
  const std::optional<std::string> name = nullable_string_arg(args, "name");
  std::optional<TimeLayout> layout;
  // The name is resolved before the change is taken, so an unknown name fails without touching the
  // open file.
  if (name) {
    layout = layout_named(*name);
    if (!layout) return CommandResult::failure(unknown_time_format_text(*name));
  }
  const auto started = std::chrono::steady_clock::now();
  Change change = state.change();
  const LoadedFile& file = require_file(change.file());
  std::optional<TimeReader> chosen;
  if (layout) chosen = TimeReader(*layout, file.year_context());
  // Without a layout, meta describes the file as read with its detected format, which is the
  // reading restored by passing an empty choice below.
  const TimeReader reader = chosen ? *chosen : TimeReader(file.format);
  Json meta = file_meta(file.path, file.map.bytes(), file.index, reader, started);
  // The choice is made only after file_meta has succeeded, so a failure there leaves the previous
  // reading in place.
  change.choose_time(chosen);
  return CommandResult::success(std::move(meta));
}

}  // namespace quorvel::app
