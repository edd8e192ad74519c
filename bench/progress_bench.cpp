// quorvel-bench-progress: what watching long work costs and how soon a stop ends it,
// through the command layer. apply_view of a rule over the whole file, interleaved: the
// engine's filter alone (nothing counted, nobody told), apply_view with nobody listening,
// and apply_view with a listener that writes each progress event as a JSON line; then
// stop latency: apply_view (and open_file) stopped at a random moment, timed from the
// stop command to the stopped command's reply. bench/run drives it on the large log.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_calls.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/core/view/view.hpp"

namespace {

using quorvel::app::AppState;
using quorvel::app::Json;
using quorvel::bench::call;
using quorvel::bench::Clock;
using quorvel::bench::fail;
using quorvel::bench::ms_since;

// reps must be above zero, because the summaries below need at least one run.
constexpr const char* kUsage =
    "usage: quorvel-bench-progress FILE [--rule PATTERN] [--reps N] [--stops N] [--seed N] "
    "[--json]\n"
    "Opens FILE as the viewer does and times apply_view of PATTERN (default ERROR) over the\n"
    "whole file N times each (default 7), interleaved: the engine's filter alone, apply_view\n"
    "with nobody listening and apply_view with a listener of its progress events. Then stops\n"
    "apply_view and open_file at random moments (--stops times each, default 10) and times\n"
    "each stop command to the stopped command's reply. Prints milliseconds.\n";

// Listens as the session does: each event becomes one JSON line (kept only as a count).
class LineListener final : public quorvel::app::EventSink {
 public:
  // The JSON line is built before the lock is taken, so concurrent emits contend only on the two
  // counters; returning true lets the command go on.
  bool emit(std::string_view name, const Json& payload) override {
    const std::string line =
        quorvel::app::to_json_line(Json{{"event", std::string(name)}, {"payload", payload}});
    std::lock_guard lock(mutex_);
    bytes_ += line.size();
    ++events_;
    return true;
  }
  std::uint64_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Emit may be called from the thread running a command while main reads the count, hence the
  // lock around every counter.
  std::mutex mutex_;
  std::uint64_t events_ = 0;  // guarded by mutex_
  std::uint64_t bytes_ = 0;   // guarded by mutex_
};

// The median is the element at size/2 of the sorted runs, the upper middle for an even count: four
// runs of 1, 2, 3 and 4 ms give 3. The list must not be empty, which reps > 0 and the latency
// check ensure.
Json summary(std::string label, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {{"what", std::move(label)},
          {"runs", ms.size()},
          {"median_ms", ms[ms.size() / 2]},
          {"min_ms", ms.front()},
          {"max_ms", ms.back()}};
}

// Runs `name` on a thread, stops it once `after` has passed, and returns the time from the
// stop to its reply; none when it ended before the stop came.
std::optional<double> stopped_after(AppState& state, const char* name, const Json& args,
                                    std::chrono::milliseconds after) {
  // Only replied is atomic, because main reads it while the command runs; replied_at and
  // was_stopped are read only after join, which orders them.
  std::atomic<bool> replied{false};
  Clock::time_point replied_at;
  bool was_stopped = false;
  std::thread running([&] {
    auto result = quorvel::app::dispatch(state, name, args);
    replied_at = Clock::now();
    was_stopped = !result.ok() && result.error == "stopped";
    replied = true;
  });
  std::this_thread::sleep_for(after);
  // Sampled before the stop goes out: a reply already in means the command finished on its own and
  // gives no latency.
  const bool late = replied.load();
  const auto stop_sent = Clock::now();
  call(state, "stop", Json::object());
  running.join();
  // Also none when the reply came after the stop but was not the "stopped" error, meaning the
  // command finished in the gap between the check and the stop.
  if (late || !was_stopped) return std::nullopt;
  return std::chrono::duration<double, std::milli>(replied_at - stop_sent).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string rule = "ERROR";
  std::uint32_t reps = 7;
  std::uint32_t stops = 10;
  std::uint64_t seed = 1;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rule" && i + 1 < argc) {
      rule = argv[++i];
    } else if (arg == "--reps" && i + 1 < argc) {
      reps = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--stops" && i + 1 < argc) {
      stops = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--json") {
      json = true;
    } else if (!arg.starts_with("-") && path.empty()) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty() || reps == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // One include rule matching the pattern as plain, case-sensitive text, the same fields the
  // engine matcher is compiled from below.
  const Json rules = Json::array(
      {{{"pattern", rule}, {"exclude", false}, {"regex", false}, {"ignore_case", false}}});
  auto listener = std::make_shared<LineListener>();
  // Two sessions on the same file: listened reports progress to the listener, unheard has no sink,
  // so the two apply_view timings differ only in the listening.
  AppState listened(listener);
  AppState unheard;
  const Json meta = call(listened, "open_file", {{"path", path}});
  call(unheard, "open_file", {{"path", path}});
  const auto compiled = quorvel::Matcher::compile({{rule, false, false, false}});
  // std::get throws bad_variant_access if compile returned its other alternative instead of a
  // Matcher.
  const quorvel::Matcher& matcher = std::get<quorvel::Matcher>(compiled);

  // Interleaved, so that drift in the machine hits each alike.
  std::vector<double> engine, without, with;
  std::uint64_t lines = 0;
  for (std::uint32_t rep = 0; rep < reps; ++rep) {
    {
      // The engine run reads unheard's loaded file directly, bypassing the command layer, to give
      // the base the other two are measured against.
      auto slot = unheard.file();
      const quorvel::app::LoadedFile& file = **slot;
      const quorvel::MappedLog log{file.map.bytes(), file.index, file.format, file.map.fd()};
      const auto began = Clock::now();
      const auto view = quorvel::filter_blocks(log, matcher);
      engine.push_back(ms_since(began));
      lines = std::get<quorvel::View>(view).size();
    }
    auto began = Clock::now();
    call(unheard, "apply_view", {{"rules", rules}});
    without.push_back(ms_since(began));
    began = Clock::now();
    const Json view = call(listened, "apply_view", {{"rules", rules}});
    with.push_back(ms_since(began));
    // The engine's line count must equal what apply_view reports, or the three timings would not
    // be measuring the same work.
    if (view.at("lines").get<std::uint64_t>() != lines) fail("the views differ");
  }
  std::vector<Json> rows{summary("filter_blocks alone (no control)", engine),
                         summary("apply_view, nobody listening", without),
                         summary("apply_view, progress events to a listener", with)};
  const double base = rows[0]["median_ms"].get<double>();
  // Percent over the engine alone: a base of 100 ms and a listened median of 112 ms give +12%.
  const double cost = (rows[2]["median_ms"].get<double>() - base) / base * 100.0;
  const double cost_unheard = (rows[1]["median_ms"].get<double>() - base) / base * 100.0;
  // Measured against the unlistened run rather than the engine: 105 ms unheard and 112 ms listened
  // give about +6.67%.
  const double cost_listener =
      (rows[2]["median_ms"].get<double>() - rows[1]["median_ms"].get<double>()) /
      rows[1]["median_ms"].get<double>() * 100.0;

  // Stop latency at random moments of each command's run.
  std::mt19937_64 rng(seed);
  std::vector<Json> stop_rows;
  // Stop moments are drawn uniformly between a tenth of latest and latest, where latest is 80% of
  // the run time with a floor of 1 ms: a 250 ms run gives moments from 20 to 200 ms.
  auto stop_latency = [&](const char* name, const Json& args, double run_ms) {
    std::vector<double> latencies;
    std::uint32_t late = 0;
    const auto latest = static_cast<std::int64_t>(std::max(1.0, run_ms * 0.8));
    for (std::uint32_t i = 0; i < stops; ++i) {
      const auto after = std::chrono::milliseconds(
          std::uniform_int_distribution<std::int64_t>(latest / 10, latest)(rng));
      // Stops are always sent on the listened session, so the listener also hears the progress
      // events of these runs.
      if (auto ms = stopped_after(listened, name, args, after)) {
        latencies.push_back(*ms);
      } else {
        ++late;
      }
      // The stopped open left the file open before it; the filter, the view before it.
    }
    // Fails when every stop came too late, since a summary of no latencies cannot be made.
    if (latencies.empty()) fail(std::string(name) + " always ended before its stop");
    Json row = summary(std::string("stop -> reply, ") + name, latencies);
    row["ended_first"] = late;
    stop_rows.push_back(std::move(row));
  };
  // apply_view's run length comes from the listened median, which matches the session being
  // stopped.
  stop_latency("apply_view", {{"rules", rules}}, rows[2]["median_ms"].get<double>());
  // Reopening on unheard only measures how long an open takes, so that stop moments can be spread
  // across it.
  const auto open_began = Clock::now();
  call(unheard, "open_file", {{"path", path}});
  stop_latency("open_file", {{"path", path}}, ms_since(open_began));

  if (json) {
    // The file size in bytes comes back from the reply's size_mb multiplied by 1048576.
    std::puts(Json({{"path", path},
                    {"size", meta.value("size_mb", 0.0) * 1048576.0},
                    {"total_lines", meta.value("total_lines", Json())},
                    {"rule", rule},
                    {"view_lines", lines},
                    {"events", listener->events()},
                    {"cost_percent", cost},
                    {"cost_unheard_percent", cost_unheard},
                    {"cost_listener_percent", cost_listener},
                    {"rows", rows},
                    {"stops", stop_rows}})
                  .dump()
                  .c_str());
    return 0;
  }
  std::printf("%s: %.2f GB; view of %s: %llu lines; %llu progress events heard\n", path.c_str(),
              meta.value("size_mb", 0.0) * 1048576.0 / 1e9, rule.c_str(),
              static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(listener->events()));
  std::printf("  %-46s%6s%11s%9s%9s\n", "what", "runs", "median_ms", "min_ms", "max_ms");
  // Prints the timing rows first and the stop rows after them, in the same columns.
  for (const auto& rowset : {rows, stop_rows}) {
    for (const Json& row : rowset) {
      std::printf("  %-46s%6llu%11.1f%9.1f%9.1f\n", row["what"].get<std::string>().c_str(),
                  static_cast<unsigned long long>(row["runs"].get<std::uint64_t>()),
                  row["median_ms"].get<double>(), row["min_ms"].get<double>(),
                  row["max_ms"].get<double>());
    }
  }
  std::printf(
      "  apply_view with a listener over the engine alone: %+.2f%% (nobody listening %+.2f%%, "
      "the listener itself %+.2f%%)\n",
      cost, cost_unheard, cost_listener);
  return 0;
}
