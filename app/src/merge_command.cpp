// open_files: each file is opened as open_file opens one, the merge is the engine's
// (core merge_logs), and the merged text is then indexed and published as any log is.
#include "merge_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_checks.hpp"
#include "file_commands.hpp"
#include "long_work.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/base/system_error.hpp"
#include "quorvel/core/time/time_layouts.hpp"
#include "quorvel/core/write/merge_logs.hpp"

namespace quorvel::app {
namespace {

constexpr const char* kTimeFormats =
    "an array with a layout's name or null for each of `paths`, in their order";

// The layouts `time_formats` names for the paths, one for each (none: read the file's own
// format, or the layout suggested for it); all none when the argument is absent or null.
// A name no layout has is refused with unknown_time_format_text.
std::variant<std::vector<std::optional<TimeLayout>>, std::string> time_formats_arg(
    const Json& args, std::size_t paths) {
  std::vector<std::optional<TimeLayout>> layouts(paths);
  const auto it = args.find("time_formats");
  if (it == args.end() || it->is_null()) return layouts;
  if (!it->is_array() || it->size() != paths) {
    throw ArgumentError(mistyped_argument_text("time_formats", kTimeFormats));
  }
  for (std::size_t i = 0; i < paths; ++i) {
    const Json& name = (*it)[i];
    if (name.is_null()) continue;
    if (!name.is_string())
      throw ArgumentError(mistyped_argument_text("time_formats", kTimeFormats));
    layouts[i] = layout_named(name.get<std::string>());
    if (!layouts[i]) return unknown_time_format_text(name.get<std::string>());
  }
  return layouts;
}

// The paths with a second path to a file already listed left out, each with its layout.
void keep_distinct_files(std::vector<std::string>& paths,
                         std::vector<std::optional<TimeLayout>>& layouts) {
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0) {
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
    }
    if (kept != i) {
      paths[kept] = std::move(paths[i]);
      layouts[kept] = layouts[i];
    }
    ++kept;
  }
  paths.resize(kept);
  layouts.resize(kept);
}

// The year lines that write none take in `source`, the file at `path`: from the file's own
// last modification, which for a decoded file is that of the file read, not of its copy.
YearContext source_year(const std::string& path, const OpenedSource& source) {
  struct stat st {};
  if (source.facts.decoded() && ::stat(path.c_str(), &st) == 0) {
    return year_context(static_cast<Timestamp>(st.st_mtim.tv_sec));
  }
  return file_year_context(source.map.fd());
}

ByteCount size_of(const std::vector<std::string>& paths) {
  ByteCount total = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) total += static_cast<ByteCount>(st.st_size);
  }
  return total;
}

}  // namespace

CommandResult open_files(AppState& state, const Json& args) {
  std::vector<std::string> paths = paths_arg(args, "paths");
  auto named = time_formats_arg(args, paths.size());
  if (auto* unknown = std::get_if<std::string>(&named)) return CommandResult::failure(*unknown);
  std::vector<std::optional<TimeLayout>> layouts = std::move(std::get<0>(named));
  keep_distinct_files(paths, layouts);
  // One file with no layout named opens as open_file opens it; with one, it is read below.
  if (paths.size() == 1 && !layouts[0]) {
    return open_file(state, Json{{"path", path_to_json(paths[0])}});
  }
  if (paths.size() > kMostMergedParts) return CommandResult::failure(too_many_to_merge_text());
  Change change = state.change();
  const DecodeOptions options = default_decode_options();

  // Each file as open_file reads it; an empty one adds nothing and is left out.
  std::vector<OpenedSource> sources;
  std::vector<std::string> kept;
  std::vector<std::optional<TimeLayout>> kept_layouts;
  {
    ProgressReport progress(state, change, "open_file", [paths] { return size_of(paths); });
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      auto opened = open_source(path, options, progress.control());
      if (const auto* error = std::get_if<OpenError>(&opened)) {
        if (error->stage == OpenError::Stage::Empty) continue;
        return CommandResult::failure(open_error_text(path, *error));
      }
      if (const auto* error = std::get_if<DecodeError>(&opened)) {
        if (error->kind == DecodeError::Kind::Empty) continue;
        return CommandResult::failure(part_decode_error_text(path, *error));
      }
      end_if_stopped(opened);
      sources.push_back(std::move(std::get<OpenedSource>(opened)));
      kept.push_back(path);
      kept_layouts.push_back(layouts[i]);
    }
  }
  if (sources.empty()) return CommandResult::failure(kAllEmptyText);
  if (sources.size() == 1) {
    // The others were empty (or it was named alone, with a layout): it opens as itself.
    LoadedFile file;
    if (kept_layouts[0]) {
      file.chosen_time = TimeReader(*kept_layouts[0], source_year(kept[0], sources[0]));
    }
    file.map = std::move(sources[0].map);
    file.path = kept[0];
    file.source = sources[0].facts;
    return publish_file(state, change, std::move(file), std::nullopt);
  }

  // Each file read with the layout named for it, else with its own format, else with the
  // layout suggested for it; and with its own year, where its lines write none.
  std::vector<MergePart> parts;
  std::vector<std::string> untimed;
  std::uint8_t formats = 0;
  std::uint32_t layouts_used = 0;
  LogFormat first = LogFormat::Unknown;
  std::optional<YearContext> newest;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Bytes bytes = sources[i].map.bytes();
    const YearContext year = source_year(kept[i], sources[i]);
    std::optional<TimeLayout> layout = kept_layouts[i];
    const LogFormat format = layout ? LogFormat::Unknown : detect_format(bytes);
    if (!layout && format == LogFormat::Unknown) {
      if (auto fit = suggest_layout(bytes, year)) layout = fit->layout;
    }
    TimeReader time(format);
    if (layout) {
      time = TimeReader(*layout, year);
      layouts_used |= 1u << static_cast<unsigned>(*layout);
    } else if (format == LogFormat::Unknown) {
      untimed.push_back(kept[i]);
    } else {
      formats |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(format));
      time.year = year;
      time.syslog_file_year = true;
    }
    parts.push_back({bytes, time, &sources[i].map});
    if (!newest ||
        std::pair(time.year.year, time.year.month) > std::pair(newest->year, newest->month)) {
      newest = time.year;
    }
    if (i == 0) first = format;
  }
  if (!untimed.empty()) return CommandResult::failure(untimed_merge_text(untimed));

  ByteCount total = 0;
  for (const MergePart& part : parts) total += part.text.size();
  MergeResult merged;
  {
    ProgressReport progress(state, change, "open_file", [total] { return total; });
    merged = merge_logs(parts, options, progress.control());
  }
  if (const auto* error = std::get_if<OpenError>(&merged)) {
    return CommandResult::failure(system_error_text(error->os_error));
  }
  if (const auto* error = std::get_if<DecodeError>(&merged)) {
    return CommandResult::failure(merge_error_text(*error));
  }
  end_if_stopped(merged);
  if (const auto* cut = std::get_if<MergeTruncated>(&merged)) {
    return CommandResult::failure(merge_truncated_text(kept[cut->part]));
  }
  MergedLog& log = std::get<MergedLog>(merged);

  auto files = std::make_shared<MergedFiles>();
  files->paths = kept;
  for (const OpenedSource& source : sources) files->sources.push_back(source.facts);
  files->line_parts = std::move(log.line_parts);
  files->origins = std::move(log.origins);
  files->year = *newest;
  parts.clear();
  sources.clear();  // the files' own maps and copies go; the merged text holds their lines

  LoadedFile file;
  file.map = std::move(log.map);
  file.path = kept.front();
  file.source.merged = true;
  // Read as the first file is, and as the others are where that finds no time: the formats
  // detected, then the layouts the files were read with.
  file.also_formats = static_cast<std::uint8_t>(formats & ~(1u << static_cast<unsigned>(first)));
  file.also_layouts = layouts_used;
  file.merged = std::move(files);
  return publish_file(state, change, std::move(file), first);
}

}  // namespace quorvel::app
