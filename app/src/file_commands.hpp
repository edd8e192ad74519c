// The commands that open a file and read its lines, and the description of an open file
// that open_file and refresh reply with.
#pragma once

#include <chrono>
#include <string>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::app {

CommandResult open_file(AppState& state, const Json& args);
CommandResult fetch_lines(AppState& state, const Json& args);

// {path, size_mb, total_lines, format, has_timestamps, first_ts, last_ts, index_ms} of the
// file at `path` mapped as `bytes`, its times read with `time`, with index_ms the time
// since `started`.
Json file_meta(const std::string& path, Bytes bytes, const LineIndex& index, const TimeReader& time,
               std::chrono::steady_clock::time_point started);

}  // namespace quorvel::app
