// slice_file: see slice_file.hpp. Its errors are those of the commands it stands for, in the
// order they would have come.
#include "quorvel/app/slice_file.hpp"

#include <algorithm>
#include <chrono>

#include "file_commands.hpp"
#include "long_work.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/read/decode_source.hpp"
#include "quorvel/core/write/export.hpp"

namespace quorvel::app {

CommandResult slice_file(const std::string& path, const Json& rules, const std::string& out,
                         int fd) {
  std::vector<RuleIn> parsed;
  try {
    // Wrapped under the key "rules" so that rules_arg checks the rules as a command's argument
    // would be checked; its ArgumentError becomes the failure text.
    parsed = rules_arg(Json{{"rules", rules}}, "rules");
  } catch (const ArgumentError& error) {
    return CommandResult::failure(error.what());
  }
  OpenSourceResult opened = open_source(path, default_decode_options(), WorkControl{});
  if (auto* error = std::get_if<OpenError>(&opened)) {
    return CommandResult::failure(open_error_text(path, *error));
  }
  if (auto* error = std::get_if<DecodeError>(&opened)) {
    return CommandResult::failure(decode_error_text(*error));
  }
  if (std::holds_alternative<Stopped>(opened)) return CommandResult::failure(kStoppedText);
  // A reference into `opened`, which keeps the map for the whole call.
  const FileMap& map = std::get<OpenedSource>(opened).map;

  auto compiled = Matcher::compile(parsed);
  if (auto* error = std::get_if<std::string>(&compiled)) return CommandResult::failure(*error);
  const Matcher& matcher = std::get<Matcher>(compiled);

  const auto started = std::chrono::steady_clock::now();
  // An empty `out` sends the matching lines to `fd`; any other value names the file they are
  // written to.
  auto written =
      out.empty() ? export_matching_to(fd, map, matcher) : export_matching(map, matcher, out);
  if (auto* error = std::get_if<ExportError>(&written)) {
    return CommandResult::failure(export_error_text(*error));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  Json meta = Json::object();
  meta["lines"] = std::get<std::uint64_t>(written);
  // Clamped at zero before the cast, so a negative count can never wrap into a huge unsigned
  // value.
  meta["elapsed_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  // Always true: every slice is filtered by `rules`.
  meta["filtered"] = true;
  return CommandResult::success(std::move(meta));
}

}  // namespace quorvel::app
