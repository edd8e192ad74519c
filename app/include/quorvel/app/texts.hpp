// Every text the command layer gives when a request or a command fails, and the words for
// the engine's error values (it reports values, never texts): each worded once for every
// command and front end. The argument readers are in arguments.hpp; tests pin the texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/read/decode_source.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/read/file_watch.hpp"
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/write/export.hpp"

namespace quorvel::app {

// --- Requests and their arguments ---

// The refusal of a request nested deeper than kMaxJsonDepth (json_text.hpp), by the session
// and the window.
inline constexpr const char* kTooDeepText =
    "invalid request: arrays and objects nested more than 128 deep";
// A session's line that is not a JSON object with a command name.
inline constexpr const char* kNotJsonText = "not a JSON value";
inline constexpr const char* kNotObjectRequestText = "a command must be a JSON object";
inline constexpr const char* kMissingCommandText = "missing `cmd`: expected a string";
// "invalid request `KEY`: given more than once"
std::string repeated_request_key_text(std::string_view key);

// "unknown command `NAME`"
std::string unknown_command_text(std::string_view name);

// The arguments of call `command` as a whole: "invalid arguments for `NAME`: PROBLEM".
std::string invalid_arguments_text(std::string_view command, std::string_view problem);
inline constexpr const char* kExpectedObject = "expected a JSON object";  // such a problem

// One argument: "missing argument `KEY`: expected WHAT", "invalid argument `KEY`: expected
// WHAT", and "invalid argument `KEY`: PROBLEM".
std::string missing_argument_text(std::string_view key, std::string_view expected);
std::string mistyped_argument_text(std::string_view key, std::string_view expected);
std::string invalid_argument_text(std::string_view key, std::string_view problem);

// --- Any command ---

inline constexpr const char* kNoFileOpen = "no file open";
// The reply of a command that was stopped: nothing of it took effect.
inline constexpr const char* kStoppedText = "stopped";
// The reply of a command whose work or answer did not fit in memory.
inline constexpr const char* kOutOfMemory = "out of memory";
// Of the commands that need the file's timestamps (apply_view's time range, line_at_time,
// timeline).
inline constexpr const char* kNoTimestamps =
    "no timestamps detected in this file, so time ranges aren't available";

// --- Opening a log, and what became of it since ---

// Why `path` could not be opened.
std::string open_error_text(const std::string& path, const OpenError& error);

// Why the decoding of a log stopped short; `verb` names the work when it was not decoding
// ("merge the files").
std::string decode_error_text(const DecodeError& error, const char* verb = nullptr);

// "damaged after N MB: showing what came before", "not a valid gzip stream: opened as it
// is", or none for a source read whole.
std::optional<std::string> source_note(const SourceFacts& facts);

// Why a log decoded into a copy can be neither followed nor grown: none for a plain file.
std::optional<std::string> follow_refusal(const SourceFacts& facts);
std::optional<std::string> refresh_refusal(const SourceFacts& facts);

// Why the open file cannot be refreshed, from a look at its path; none when it can.
std::optional<std::string> look_error_text(const FileLook& look);
// The refresh of a log whose indexed lines may no longer be what it holds.
inline constexpr const char* kLogTruncated =
    "the log was truncated: reload it to see what it holds now";

// --- Merging logs (open_files) ---

std::string too_many_to_merge_text();  // more than kMostMergedParts
inline constexpr const char* kAllEmptyText = "those files are empty";
// The files, by path, in which no timestamp was found.
std::string untimed_merge_text(const std::vector<std::string>& paths);
// A file of the merge, at `path`, that could not be decoded.
std::string part_decode_error_text(const std::string& path, const DecodeError& error);
// Why the merged text could not be written.
std::string merge_error_text(const DecodeError& error);
// A file cut while it was merged.
std::string merge_truncated_text(const std::string& path);

// --- Lines, views and exports ---

inline constexpr const char* kTooManyToFetch =
    "too many lines to fetch: at most 100,000 lines at once";
inline constexpr const char* kTooManyToMark =
    "too many lines to mark: at most 100,000 lines at once";
inline constexpr const char* kTooManyToCopy =
    "too many lines to copy: at most 100,000 lines or 64 MiB at once";

// A view refused for memory, with what it needed and what there was when both are known.
std::string view_memory_text(const ViewMemoryError& error);

inline constexpr const char* kWholeFileExport =
    "apply a filter or time range first \u2014 exporting the whole unfiltered file would just "
    "be a copy";

// A failed export.
std::string export_error_text(const ExportError& error);

// --- Time formats ---

// "unknown time format: NAME"
std::string unknown_time_format_text(std::string_view name);

}  // namespace quorvel::app
