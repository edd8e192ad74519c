// The command layer's failure texts (see texts.hpp): the formats that name a request, a
// command or an argument, and the wording of each of the engine's error values.
#include "quorvel/app/texts.hpp"

#include <algorithm>
#include <cstdio>

#include "quorvel/app/path_json.hpp"
#include "quorvel/core/base/system_error.hpp"
#include "quorvel/core/read/decompress.hpp"
#include "quorvel/core/write/merge_logs.hpp"

namespace quorvel::app {
namespace {

// 2^20 bytes, the megabyte that mb divides by.
constexpr double kMiB = 1048576.0;

// Megabytes with one decimal, as the decoding texts give sizes.
std::string mb(ByteCount bytes) {
  char text[32];
  // 1,572,864 bytes give "1.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
  return text;
}

// A size as people read it: "640 kB", "48 MB", "3.2 GB" (powers of 1000).
std::string size_text(ByteCount bytes) {
  char text[32];
  // 2,500,000,000 bytes give "2.5 GB".
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    // Rounds to the nearest megabyte: 48,400,000 bytes give (48,400,000 + 500,000) / 1,000,000 =
    // "48 MB".
    std::snprintf(text, sizeof text, "%llu MB",
                  static_cast<unsigned long long>((bytes + 500'000) / 1'000'000));
  } else {
    // Rounds to the nearest kilobyte, but never below 1: 300 bytes give (300 + 500) / 1000 = 0,
    // shown as "1 kB". Just under a megabyte, 999,600 bytes give "1000 kB".
    std::snprintf(text, sizeof text, "%llu kB",
                  static_cast<unsigned long long>(std::max<ByteCount>(1, (bytes + 500) / 1000)));
  }
  return text;
}

// "a, b and c"
template <class Item, class Show>
std::string listed(const std::vector<Item>& items, Show show) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with " and " and the ones before it with ", ". Two items give "a and
    // b", and no items give "".
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += show(items[i]);
  }
  return text;
}

// Handed to decode_error_text as its verb, in place of the one it would choose from `compressed`.
constexpr const char* kMergeVerb = "merge the files";  // the work a merge's decoding does

}  // namespace

std::string repeated_request_key_text(std::string_view key) {
  return "invalid request `" + std::string(key) + "`: given more than once";
}

std::string unknown_command_text(std::string_view name) {
  return "unknown command `" + std::string(name) + "`";
}

std::string invalid_arguments_text(std::string_view command, std::string_view problem) {
  return "invalid arguments for `" + std::string(command) + "`: " + std::string(problem);
}

std::string missing_argument_text(std::string_view key, std::string_view expected) {
  return "missing argument `" + std::string(key) + "`: expected " + std::string(expected);
}

std::string mistyped_argument_text(std::string_view key, std::string_view expected) {
  // Built through invalid_argument_text, so a wrongly typed argument reads like any other invalid
  // one.
  return invalid_argument_text(key, "expected " + std::string(expected));
}

std::string invalid_argument_text(std::string_view key, std::string_view problem) {
  return "invalid argument `" + std::string(key) + "`: " + std::string(problem);
}

std::string open_error_text(const std::string& path, const OpenError& error) {
  using Stage = OpenError::Stage;
  // Size and Map fall through to the bare system error text, without the path.
  switch (error.stage) {
    case Stage::Open:
      return "cannot open " + display_path(path) + ": " + system_error_text(error.os_error);
    case Stage::NotRegular:
      return "cannot open " + display_path(path) + ": not a regular file";
    case Stage::Empty:
      // This text does not name the path.
      return "that file is empty";
    case Stage::Size:
    case Stage::Map:
      break;
  }
  return system_error_text(error.os_error);
}

std::string decode_error_text(const DecodeError& error, const char* verb) {
  using Kind = DecodeError::Kind;
  // With no verb given, the verb follows how the log was stored: compressed or UTF-16.
  if (verb == nullptr) verb = error.compressed ? "decompress" : "convert from UTF-16";
  switch (error.kind) {
    case Kind::NoSpace: {
      std::string text = std::string("not enough free space to ") + verb + ": " +
                         mb(error.written) + " MB written so far, and only ";
      // Each folder with its free megabytes; with no folders the list is empty and "no room free"
      // stands in for it.
      text += listed(error.rooms,
                     [](const auto& room) { return mb(room.free) + " MB free in " + room.folder; });
      if (error.rooms.empty()) text += "no room free";
      return text + ", of which " + mb(error.reserve) + " MB stay free";
    }
    case Kind::NoFolder: {
      std::string text = std::string("cannot ") + verb + ": no folder takes its temporary file";
      // An os_error of 0 adds no system text.
      if (error.os_error != 0) text += " (" + system_error_text(error.os_error) + ")";
      return text;
    }
    case Kind::Read:
    case Kind::Write:
      return system_error_text(error.os_error);
    case Kind::Empty:
      return error.compressed ? "the decompressed log is empty" : "that file is empty";
  }
  return system_error_text(error.os_error);
}

std::optional<std::string> source_note(const SourceFacts& facts) {
  // An invalid stream is noted before damage, and a log gets only one note.
  if (facts.not_valid != Compression::None) {
    return std::string("not a valid ") + compression_name(facts.not_valid) +
           " stream: opened as it is";
  }
  if (facts.damaged_after) {
    return "damaged after " + mb(*facts.damaged_after) + " MB: showing what came before";
  }
  return std::nullopt;
}

std::optional<std::string> follow_refusal(const SourceFacts& facts) {
  // Merged is tested first, so a merged log that is also compressed gets the merged text.
  // refresh_refusal below keeps the same order.
  if (facts.merged) return "cannot follow a merged log";
  if (facts.compression != Compression::None) return "cannot follow a compressed log";
  if (facts.encoding != TextEncoding::Utf8) return "cannot follow a UTF-16 log";
  return std::nullopt;
}

std::optional<std::string> refresh_refusal(const SourceFacts& facts) {
  if (facts.merged) return "a merged log cannot take in appended lines: reload it";
  if (facts.compression != Compression::None) {
    return "a compressed log cannot take in appended lines: reload it";
  }
  if (facts.encoding != TextEncoding::Utf8) {
    return "a UTF-16 log cannot take in appended lines: reload it";
  }
  return std::nullopt;
}

std::optional<std::string> look_error_text(const FileLook& look) {
  // An OS error wins over the file's state, and a grown file has no error text.
  if (look.os_error != 0) return system_error_text(look.os_error);
  switch (look.state) {
    case FileState::Grown:
      break;
    case FileState::Truncated:
      return kLogTruncated;
    case FileState::Replaced:
      return "the log was replaced by another file: reload it to see the new one";
    case FileState::Deleted:
      return "the log was deleted";
  }
  return std::nullopt;
}

std::string too_many_to_merge_text() {
  return "cannot merge more than " + std::to_string(kMostMergedParts) + " files at once";
}

std::string untimed_merge_text(const std::vector<std::string>& paths) {
  return "cannot merge by time: no timestamps detected in " +
         listed(paths, [](const std::string& path) { return display_path(path); });
}

std::string part_decode_error_text(const std::string& path, const DecodeError& error) {
  return display_path(path) + ": " + decode_error_text(error);
}

std::string merge_error_text(const DecodeError& error) {
  return decode_error_text(error, kMergeVerb);
}

std::string merge_truncated_text(const std::string& path) {
  return "the log was truncated while it was being merged: " + display_path(path);
}

std::string view_memory_text(const ViewMemoryError& error) {
  std::string text = "not enough memory for a view of this many lines";
  // The sizes are given only when both are known to be above zero; otherwise the short text stands
  // alone.
  if (error.needed > 0 && error.available > 0) {
    text += " (about " + size_text(error.needed) + " needed, " + size_text(error.available) +
            " available)";
  }
  return text;
}

std::string export_error_text(const ExportError& error) {
  switch (error.kind) {
    case ExportError::Kind::SameFile:
      return "cannot export into the log that is open: choose another file";
    case ExportError::Kind::ZeroBuffer:
      return "failed to write the buffered data";
    case ExportError::Kind::ZeroWhole:
      return "failed to write whole buffer";
    case ExportError::Kind::Truncated:
      return "the log was truncated while it was being exported";
    case ExportError::Kind::Stopped:
      return kStoppedText;
    case ExportError::Kind::Create:
    case ExportError::Kind::Write:
      break;
  }
  // Create and Write failures, like any kind not listed, are told by their OS error alone.
  return system_error_text(error.os_error);
}

std::string unknown_time_format_text(std::string_view name) {
  return "unknown time format: " + std::string(name);
}

}  // namespace quorvel::app
