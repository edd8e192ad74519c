// file_source and the words for what opening a compressed or UTF-16 log found. The
// decoding itself is the engine's (core decode_source).
#include "source_commands.hpp"

#include <cstdio>

#include "quorvel/app/path_json.hpp"
#include "quorvel/core/base/system_error.hpp"

namespace quorvel::app {
namespace {

constexpr double kMiB = 1048576.0;

// Megabytes with one decimal, as the texts give sizes.
std::string mb(ByteCount bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
  return text;
}

const char* encoding_name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Utf16LE:
      return "UTF-16LE";
    case TextEncoding::Utf16BE:
      return "UTF-16BE";
  }
  return "UTF-8";
}

}  // namespace

std::optional<std::string> source_note(const SourceFacts& facts) {
  if (facts.not_valid != Compression::None) {
    return std::string("not a valid ") + compression_name(facts.not_valid) +
           " stream: opened as it is";
  }
  if (facts.damaged_after) {
    return "damaged after " + mb(*facts.damaged_after) + " MB: showing what came before";
  }
  return std::nullopt;
}

std::string decode_error_text(const DecodeError& error, const char* verb) {
  using Kind = DecodeError::Kind;
  if (verb == nullptr) verb = error.compressed ? "decompress" : "convert from UTF-16";
  switch (error.kind) {
    case Kind::NoSpace: {
      std::string text = std::string("not enough free space to ") + verb + ": " +
                         mb(error.written) + " MB written so far, and only ";
      for (std::size_t i = 0; i < error.rooms.size(); ++i) {
        if (i > 0) text += i + 1 == error.rooms.size() ? " and " : ", ";
        text += mb(error.rooms[i].free) + " MB free in " + error.rooms[i].folder;
      }
      if (error.rooms.empty()) text += "no room free";
      return text + ", of which " + mb(error.reserve) + " MB stay free";
    }
    case Kind::NoFolder: {
      std::string text = std::string("cannot ") + verb + ": no folder takes its temporary file";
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

std::optional<std::string> follow_refusal(const SourceFacts& facts) {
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

CommandResult file_source(AppState& state, const Json&) {
  auto slot = state.file();
  if (!*slot) return CommandResult::failure("no file open");
  const SourceFacts& facts = (*slot)->source;
  const bool compressed = facts.compression != Compression::None;
  Json source = Json::object();
  source["compression"] = compressed ? Json(compression_name(facts.compression)) : Json(nullptr);
  source["compressed_mb"] =
      compressed ? Json(static_cast<double>(facts.compressed_size) / kMiB) : Json(nullptr);
  source["encoding"] = encoding_name(facts.encoding);
  source["damaged_after_mb"] =
      facts.damaged_after ? Json(static_cast<double>(*facts.damaged_after) / kMiB) : Json(nullptr);
  const auto note = source_note(facts);
  source["note"] = note ? Json(*note) : Json(nullptr);
  if (const MergedFiles* merged = (*slot)->merged.get()) {
    // A merged log: its files, in the order line_marks numbers them, each as it was read.
    Json files = Json::array();
    for (std::size_t i = 0; i < merged->paths.size(); ++i) {
      const SourceFacts& own = merged->sources[i];
      const bool packed = own.compression != Compression::None;
      Json file = Json::object();
      file["path"] = display_path(merged->paths[i]);
      file["compression"] = packed ? Json(compression_name(own.compression)) : Json(nullptr);
      file["encoding"] = encoding_name(own.encoding);
      const auto own_note = source_note(own);
      file["note"] = own_note ? Json(*own_note) : Json(nullptr);
      files.push_back(std::move(file));
    }
    source["files"] = std::move(files);
  }
  return CommandResult::success(std::move(source));
}

}  // namespace quorvel::app
