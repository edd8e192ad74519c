// timeline: reads the open file under the file slot's shared lock and words what the engine
// (timeline.hpp) counts. The file's stamps are read by the first call and kept with the open
// file, behind the cache's own lock, since every reader holds the slot's lock shared.
#include "timeline_command.hpp"

#include <string>

#include "command_checks.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/view/timeline.hpp"

namespace quorvel::app {
namespace {

constexpr std::uint64_t kMostBuckets = 100'000;  // intervals a caller may ask for

Json backwards_json(const std::vector<BackwardStep>& steps) {
  Json list = Json::array();
  for (const BackwardStep& step : steps) {
    Json entry = Json::object();
    entry["line"] = step.line;
    entry["time"] = format_utc(step.time);
    entry["before"] = format_utc(step.before);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

CommandResult timeline(AppState& state, const Json& args) {
  const auto buckets = static_cast<std::uint32_t>(integer_arg(args, "buckets", 1, kMostBuckets));
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  const MappedLog log{file.map.bytes(), file.index, file.time(), file.map.fd()};
  if (!log.time.reads_times()) return CommandResult::failure(kNoTimestamps);
  auto counted =
      quorvel::timeline(log, file.view ? &*file.view : nullptr, buckets, *file.stamps, nullptr);
  if (const auto* error = std::get_if<TimelineError>(&counted)) {
    // Without a stop flag only a file cut under the map to no stamp at all fails.
    return CommandResult::failure(*error == TimelineError::NoStamps ? kNoTimestamps : kStoppedText);
  }
  Timeline& counts = std::get<Timeline>(counted);
  Json result = Json::object();
  result["from"] = format_utc(counts.from);
  result["to"] = format_utc(counts.to);
  result["seconds"] = counts.seconds;
  result["file"] = std::move(counts.file);
  result["view"] = std::move(counts.view);
  result["out_of_order"] = counts.out_of_order;
  result["backwards"] = backwards_json(counts.backwards);
  return CommandResult::success(std::move(result));
}

}  // namespace quorvel::app
