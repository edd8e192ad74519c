// The commands that open a file and read its lines, and the description of an open file
// that open_file and refresh reply with.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult open_file(AppState& state, const Json& args);
CommandResult fetch_lines(AppState& state, const Json& args);

// The end of every open: indexes `file`'s map (its path, source and map set), reads its
// times with `format` (detected from its first lines when absent), and publishes it as the
// open file, watched when it is the file itself, all under `change`. The live tail of the
// file shown before ends here, when the new one is published, and not before.
CommandResult publish_file(AppState& state, Change& change, LoadedFile file,
                           std::optional<LogFormat> format);

// {path, size_mb, total_lines, format, has_timestamps, first_ts, last_ts, index_ms} of the
// file at `path` mapped as `bytes`, its times read with `time`, with index_ms the time
// since `started`.
Json file_meta(const std::string& path, Bytes bytes, const LineIndex& index, const TimeReader& time,
               std::chrono::steady_clock::time_point started);

}  // namespace quorvel::app
