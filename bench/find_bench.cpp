// quorvel-bench-find: how long the commands behind "investigate a line" take through the
// command layer: find_line for a hit 1,000 lines away (and for a word that never occurs),
// locate, view_index_at and line_at_time with and without a stored view, and line_marks of
// one 512-line page. bench/run drives it beside rg.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace {

using quorvel::app::AppState;
using quorvel::app::Json;
using Clock = std::chrono::steady_clock;

// Also the width of the random line_marks pages, which must fit below total.
constexpr std::uint32_t kPage = 512;          // lines per line_marks call, the page of the list
constexpr std::uint64_t kHitDistance = 1000;  // lines between the start and the hit
// Must not occur in the file; main stops the run if a search for it finds a line.
constexpr const char* kAbsent = "NO_SUCH_TEXT_IN_ANY_LINE";

constexpr const char* kUsage =
    "usage: quorvel-bench-find FILE [--calls N] [--reps N] [--view PATTERN] [--seed N] [--json]\n"
    "Opens FILE as the viewer does and times, through the command layer: find_line of a hit\n"
    "1,000 lines away forward and backward (N calls each, default 200), find_line of a word\n"
    "that never occurs (--reps times, default 3), locate, view_index_at and line_at_time at N\n"
    "random places without a view and with the view of PATTERN (default ERROR), and\n"
    "line_marks of a 512-line page with two rules and a find pattern. Prints microseconds.\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quorvel-bench-find: %s\n", what.c_str());
  std::exit(1);
}

// Returns the reply of a command that isn't being timed, such as setup or lookup calls; any
// refusal stops the run.
Json call(AppState& state, const char* name, const Json& args) {
  auto result = quorvel::app::dispatch(state, name, args);
  if (!result.ok()) fail(std::string(name) + " " + args.dump() + ": " + result.error);
  return std::move(*result.value);
}

// Microseconds one call of `name` takes.
double timed(AppState& state, const char* name, const Json& args, Json* reply = nullptr) {
  // The timed span is the dispatch alone. The reply is moved out only when the caller asks for it.
  const auto began = Clock::now();
  auto result = quorvel::app::dispatch(state, name, args);
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
  if (!result.ok()) fail(std::string(name) + " " + args.dump() + ": " + result.error);
  if (reply) *reply = std::move(*result.value);
  return micros;
}

Json summary(std::string label, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double p) {
    const double rank = p * static_cast<double>(micros.size());
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(rank))];
  };
  return {{"what", std::move(label)},
          {"calls", micros.size()},
          {"median_us", at(0.5)},
          {"p99_us", at(0.99)},
          {"max_us", micros.back()}};
}

// A literal, case-sensitive search within the current view, forward or backward from line `from`.
Json find_args(const std::string& pattern, std::uint64_t from, bool backward) {
  return {{"pattern", pattern}, {"regex", false},       {"ignore_case", false},
          {"from", from},       {"backward", backward}, {"scope", "view"}};
}

// An including rule, since exclude is always false here; regex and case-folding are optional.
Json rule(const char* pattern, bool regex = false, bool ignore_case = false) {
  return {{"pattern", pattern}, {"exclude", false}, {"regex", regex}, {"ignore_case", ignore_case}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::uint32_t calls = 200;
  std::uint32_t reps = 3;
  std::string view_rule = "ERROR";
  std::uint64_t seed = 1;
  bool json = false;
  // Arguments parse as in the other benchmarks: a missing or non-numeric value leads to the usage
  // text or to a zero count.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--reps" && i + 1 < argc) {
      reps = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--view" && i + 1 < argc) {
      view_rule = argv[++i];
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
  if (path.empty() || calls == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  AppState state;
  const Json meta = call(state, "open_file", {{"path", path}});
  const auto total = meta.at("total_lines").get<std::uint64_t>();
  // 2 × 1,000 + 512 = 2,512. This lets every search start and its hit 1,000 lines further on fit
  // inside the file, and every random line_marks page fit as well.
  if (total < 2 * kHitDistance + kPage) fail("the file needs at least 2,512 lines");
  std::mt19937_64 rng(seed);
  // Draws uniformly from 0 to below − 1, so `below` must be at least 1.
  auto anywhere = [&](std::uint64_t below) {
    return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(rng);
  };
  std::vector<Json> rows;

  // A hit 1,000 lines away: the whole text of that line, searched for from 1,000 lines
  // before it and from 1,000 lines after it.
  std::vector<double> forward, backward;
  for (std::uint32_t i = 0; i < calls; ++i) {
    // start is at most total − 2,001, so target + 1,000, where the backward search begins, is at
    // most total − 1.
    const std::uint64_t start = anywhere(total - 2 * kHitDistance);
    const std::uint64_t target = start + kHitDistance;
    // The target line's own text becomes the search pattern, read with file scope.
    const Json line = call(state, "fetch_file_lines", {{"start", target}, {"count", 1}});
    const std::string text = line.at(0).get<std::string>();
    // Skipped iterations still count toward `calls`, so a row can hold fewer samples than
    // requested.
    if (text.size() < 20 || text.size() > 2000) continue;  // too common, or cut for display
    Json found;
    forward.push_back(timed(state, "find_line", find_args(text, start, false), &found));
    // The forward time is kept even when the text also occurs earlier; the backward search is
    // timed only when the forward search landed on the target.
    if (found != Json(target)) continue;  // the same text earlier: not the case measured
    backward.push_back(
        timed(state, "find_line", find_args(text, target + kHitDistance, true), &found));
  }
  if (forward.empty() || backward.empty()) fail("found no distinct line to search for");
  rows.push_back(summary("find_line, hit 1,000 lines ahead", forward));
  rows.push_back(summary("find_line, hit 1,000 lines back", backward));

  std::vector<double> absent;
  for (std::uint32_t i = 0; i < reps; ++i) {
    Json found;
    absent.push_back(timed(state, "find_line", find_args(kAbsent, 0, false), &found));
    if (!found.is_null()) fail(std::string(kAbsent) + " occurs in the file");
  }
  rows.push_back(summary(std::string("find_line ") + kAbsent + ", whole file", absent));

  // Positions, first over the whole file, then over a stored view.
  std::vector<std::string> times;
  // Collects up to 200 timestamps from random lines, so that line_at_time is asked only about
  // times that occur in the file. Lines without a string time add nothing.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(calls, 200); ++i) {
    const Json detail = call(state, "line_detail", {{"index", anywhere(total)}, {"scope", "file"}});
    if (detail.at("time").is_string()) times.push_back(detail["time"].get<std::string>());
  }
  // `size` bounds the index given to locate, while view_index_at always takes a line of the whole
  // file. line_at_time is measured only if any timestamps were collected.
  auto positions = [&](const std::string& where, std::uint64_t size) {
    std::vector<double> locate, index_at, at_time;
    for (std::uint32_t i = 0; i < calls; ++i) {
      locate.push_back(timed(state, "locate", {{"index", anywhere(size)}}));
      index_at.push_back(timed(state, "view_index_at", {{"line", anywhere(total)}}));
      if (!times.empty()) {
        at_time.push_back(timed(state, "line_at_time", {{"time", times[anywhere(times.size())]}}));
      }
    }
    rows.push_back(summary("locate, " + where, locate));
    rows.push_back(summary("view_index_at, " + where, index_at));
    if (!at_time.empty()) rows.push_back(summary("line_at_time, " + where, at_time));
  };
  // Run before apply_view, so it measures the state with no stored view.
  positions("no view", total);

  // A page of marks: two rules and a find pattern, at random pages of the whole file.
  const Json marks_args = {
      {"count", kPage},
      {"scope", "file"},
      {"rules", {rule("ERROR"), rule("time(out|d out)|refused", true, true)}},
      {"find", {{"pattern", "order"}, {"regex", false}, {"ignore_case", true}}}};
  std::vector<double> marks;
  for (std::uint32_t i = 0; i < calls; ++i) {
    // Each call copies the fixed arguments and adds a random start that leaves room for a full
    // 512-line page.
    Json args = marks_args;
    args["start"] = anywhere(total - kPage);
    marks.push_back(timed(state, "line_marks", args));
  }
  rows.push_back(summary("line_marks, 512 lines, 2 rules and a find pattern", marks));

  // A view of one including rule; the reply's line count bounds locate in the second positions
  // pass.
  const Json view = call(state, "apply_view", {{"rules", {rule(view_rule.c_str())}}});
  const auto view_lines = view.at("lines").get<std::uint64_t>();
  // An empty view leaves no index to draw, so its position rows are left out.
  if (view_lines > 0) positions("view of " + view_rule, view_lines);

  if (json) {
    // One JSON object on one line, holding every row in the order it was measured.
    std::puts(Json({{"path", path},
                    {"total_lines", total},
                    {"index_ms", meta.value("index_ms", Json())},
                    {"view_rule", view_rule},
                    {"view_lines", view_lines},
                    {"rows", rows}})
                  .dump()
                  .c_str());
    return 0;
  }
  std::printf("%s: %llu lines; view of %s: %llu lines\n", path.c_str(),
              static_cast<unsigned long long>(total), view_rule.c_str(),
              static_cast<unsigned long long>(view_lines));
  // The column widths match the row format below; 52 columns fits the longest label.
  std::printf("  %-52s %6s %11s %10s %10s\n", "what", "calls", "median_us", "p99_us", "max_us");
  for (const Json& row : rows) {
    std::printf("  %-52s %6llu %11.1f %10.1f %10.1f\n", row["what"].get<std::string>().c_str(),
                static_cast<unsigned long long>(row["calls"].get<std::uint64_t>()),
                row["median_us"].get<double>(), row["p99_us"].get<double>(),
                row["max_us"].get<double>());
  }
  return 0;
}
