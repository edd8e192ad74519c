// quorvel-bench-timeline: how long the `timeline` command takes through the command layer:
// its first call on a freshly opened file (which reads the file's stamps), the calls after
// it, and the calls with a stored view. bench/run drives it on the large logs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_calls.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace {

using quorvel::app::AppState;
using quorvel::app::Json;
using quorvel::bench::Clock;
using quorvel::bench::fail;
using quorvel::bench::timed;

// Printed to stderr whenever the arguments cannot be used, and the program then exits with status
// 2.
constexpr const char* kUsage =
    "usage: quorvel-bench-timeline FILE [--buckets N] [--calls N] [--view PATTERN] [--json]\n"
    "Opens FILE as the viewer does and times, through the command layer, `timeline` with N\n"
    "buckets (default 400): the first call, which reads the file's stamps, then N calls\n"
    "(default 20) without a view and N with the view of the include rule PATTERN (default\n"
    "DEBUG). Prints milliseconds; checks that each series adds up to its lines.\n";

// Adds up a JSON array of bucket counts. An empty array gives 0, so it only matches a file or view
// with no lines.
std::uint64_t sum(const Json& counts) {
  std::uint64_t total = 0;
  for (const Json& n : counts) total += n.get<std::uint64_t>();
  return total;
}

// Times `calls` timeline calls and checks what they count against the list's length.
Json timeline_row(AppState& state, std::string label, std::uint32_t buckets, std::uint32_t calls,
                  std::uint64_t file_lines, std::uint64_t view_lines) {
  std::vector<double> millis;
  Json reply;
  // `reply` is overwritten on each call, so the row built below reads intervals, seconds and
  // out_of_order from the last call only.
  for (std::uint32_t i = 0; i < calls; ++i) {
    millis.push_back(timed(state, "timeline", {{"buckets", buckets}}, reply));
    // Every call must spread all lines into buckets: the "file" counts must total `file_lines` and
    // the "view" counts `view_lines`. The dump is cut to 200 characters to keep the message short.
    if (sum(reply.at("file")) != file_lines || sum(reply.at("view")) != view_lines) {
      fail("the counts do not add up to the lines: " + reply.dump().substr(0, 200));
    }
  }
  // Sorting puts the median at the middle index: with 20 calls it is index 10, and with 1 call
  // index 0, where median and max are the same value.
  std::sort(millis.begin(), millis.end());
  return {{"what", std::move(label)},
          {"calls", calls},
          {"median_ms", millis[millis.size() / 2]},
          {"max_ms", millis.back()},
          {"intervals", reply.at("file").size()},
          {"seconds", reply.at("seconds")},
          {"out_of_order", reply.at("out_of_order")}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::uint32_t buckets = 400;
  std::uint32_t calls = 20;
  std::string view_rule = "DEBUG";
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The `i + 1 < argc` guard sends a flag with no value after it to the usage text. strtoul
    // reads a non-number as 0.
    if (arg == "--buckets" && i + 1 < argc) {
      buckets = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--calls" && i + 1 < argc) {
      calls = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--view" && i + 1 < argc) {
      view_rule = argv[++i];
    } else if (arg == "--json") {
      json = true;
    } else if (!arg.starts_with("-") && path.empty()) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Zero calls is refused because timeline_row would otherwise index an empty list of times.
  if (path.empty() || calls == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  AppState state;
  Json meta;
  const double open_ms = timed(state, "open_file", {{"path", path}}, meta);
  const auto total = meta.at("total_lines").get<std::uint64_t>();
  std::vector<Json> rows;
  // There is no view yet, so the view series must also total all lines. This single call is the
  // one that reads the stamps.
  rows.push_back(timeline_row(state, "first call, reads the stamps", buckets, 1, total, total));
  rows.push_back(timeline_row(state, "no view", buckets, calls, total, total));

  Json view;
  // A plain, case-sensitive include rule, so the view keeps the lines that contain the pattern
  // text.
  const Json rule = {
      {"pattern", view_rule}, {"exclude", false}, {"regex", false}, {"ignore_case", false}};
  // Only the reply's line count is used; the time apply_view takes is not reported.
  timed(state, "apply_view", {{"rules", {rule}}}, view);
  const auto kept = view.at("lines").get<std::uint64_t>();
  rows.push_back(timeline_row(state, "view of " + view_rule, buckets, calls, total, kept));

  // Guards against a file with no lines. For example, 250 kept lines of 1000 gives 25.0.
  const double share = total ? 100.0 * static_cast<double>(kept) / static_cast<double>(total) : 0;
  if (json) {
    std::puts(Json{{"file", path},
                   {"total_lines", total},
                   {"open_ms", open_ms},
                   {"buckets", buckets},
                   {"view_lines", kept},
                   {"view_percent", share},
                   {"timeline", rows}}
                  .dump()
                  .c_str());
    return 0;
  }
  std::printf(
      "%s: %llu lines (open %.0f ms); timeline with %u buckets; the view keeps %llu "
      "lines (%.1f%%)\n",
      path.c_str(), static_cast<unsigned long long>(total), open_ms, buckets,
      static_cast<unsigned long long>(kept), share);
  // The column widths here match the row format below, so the headers line up over their values.
  std::printf("  %-32s%7s%11s%9s%11s%9s\n", "what", "calls", "median_ms", "max_ms", "intervals",
              "seconds");
  for (const Json& row : rows) {
    std::printf("  %-32s%7u%11.2f%9.2f%11zu%9llu\n", row["what"].get<std::string>().c_str(),
                row["calls"].get<std::uint32_t>(), row["median_ms"].get<double>(),
                row["max_ms"].get<double>(), row["intervals"].get<std::size_t>(),
                static_cast<unsigned long long>(row["seconds"].get<std::uint64_t>()));
  }
  return 0;
}
