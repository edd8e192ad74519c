// file_source, the open log's decoding as the page shows it, and the texts of what decoding
// a log found: its damage, a false claim of compression, and why it could not go on.
#pragma once

#include <optional>
#include <string>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/core/read/decode_source.hpp"

namespace quorvel::app {

// {compression, compressed_mb, encoding, damaged_after_mb, note} of the open file.
CommandResult file_source(AppState& state, const Json& args);

// "damaged after N MB: showing what came before", "not a valid gzip stream: opened as it
// is", or none for a source read whole.
std::optional<std::string> source_note(const SourceFacts& facts);

// Why the decoding of a log stopped short, as the user reads it; `verb` names the work
// when it was not decoding ("merge the files").
std::string decode_error_text(const DecodeError& error, const char* verb = nullptr);

// Why a log decoded into a copy can be neither followed nor grown: none for a plain file.
std::optional<std::string> follow_refusal(const SourceFacts& facts);
std::optional<std::string> refresh_refusal(const SourceFacts& facts);

}  // namespace quorvel::app
