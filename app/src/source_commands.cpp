// file_source: how the open log was read, in the words of texts.hpp. The decoding itself is
// the engine's (core decode_source).
#include "source_commands.hpp"

#include "command_checks.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"

namespace quorvel::app {
namespace {

constexpr double kMiB = 1048576.0;  // the unit of the sizes given in MB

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

CommandResult file_source(AppState& state, const Json&) {
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  const SourceFacts& facts = file.source;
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
  // Why tail_start would refuse this log, said beforehand so that no tail is offered.
  const auto tail_refusal = follow_refusal(facts);
  source["tail_refusal"] = tail_refusal ? Json(*tail_refusal) : Json(nullptr);
  if (const MergedFiles* merged = file.merged.get()) {
    // A merged log: its files, in the order line_marks numbers them, each as it was read.
    Json files = Json::array();
    for (std::size_t i = 0; i < merged->paths.size(); ++i) {
      const SourceFacts& own = merged->sources[i];
      const bool packed = own.compression != Compression::None;
      Json part = Json::object();
      part["path"] = display_path(merged->paths[i]);
      part["compression"] = packed ? Json(compression_name(own.compression)) : Json(nullptr);
      part["encoding"] = encoding_name(own.encoding);
      const auto own_note = source_note(own);
      part["note"] = own_note ? Json(*own_note) : Json(nullptr);
      files.push_back(std::move(part));
    }
    source["files"] = std::move(files);
  }
  return CommandResult::success(std::move(source));
}

}  // namespace quorvel::app
