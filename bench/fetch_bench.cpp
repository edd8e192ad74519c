// quorvel-bench-fetch: how long one page of the line list takes to arrive. Opens a file
// through the command layer and times fetch_lines at random and at fixed starts; the
// driver that runs it beside the other tools is bench/run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace {

using quorvel::app::Json;
using Clock = std::chrono::steady_clock;

// Also the smallest file the run accepts: a file of exactly 512 lines has a single full page, at
// start 0.
constexpr std::uint32_t kPage = 512;          // lines per fetch, the page of the line list
constexpr std::uint32_t kRandomCalls = 2000;  // fetches at random starts
constexpr std::uint32_t kFixedCalls = 200;    // fetches at each fixed start
// Warm-up fetches go through timed_fetch, so a wrong-length reply still stops the run, but their
// times are thrown away.
constexpr std::uint32_t kWarmupCalls = 20;    // untimed, before anything is measured

constexpr const char* kUsage =
    "usage: quorvel-bench-fetch FILE [--calls N] [--seed N] [--json]\n"
    "Opens FILE as the viewer does and times fetch_lines of 512 lines at N random starts\n"
    "(default 2000) and 200 times each at the start, the middle and the end. Prints\n"
    "median, p90, p99 and max in microseconds; --json prints one JSON object instead.\n";

// One row of the report: which start kind was measured, how many samples, and their percentiles in
// microseconds, filled by summarize.
struct Summary {
  std::string where;
  std::size_t calls = 0;
  double median = 0, p90 = 0, p99 = 0, max = 0;  // microseconds
};

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, double p) {
  // The rank is truncated, then clamped to the last index so that p = 100 stays in range. With
  // 2000 samples, p = 90 reads sorted[1800] and p = 99 reads sorted[1980].
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  return sorted[std::min(rank, sorted.size() - 1)];
}

// Takes the samples by value so that sorting them in place leaves the caller's vector alone;
// callers move theirs in. It needs at least one sample, which the guard in main and kFixedCalls =
// 200 provide.
Summary summarize(std::string where, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  // The braces fill the fields in declaration order: where, calls, median, p90, p99, and max,
  // which after the sort is the last sample.
  return {std::move(where),       micros.size(),          percentile(micros, 50),
          percentile(micros, 90), percentile(micros, 99), micros.back()};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quorvel-bench-fetch: %s\n", what.c_str());
  std::exit(1);
}

// One timed fetch. A reply of the wrong length would time the wrong work, so it stops the run.
double timed_fetch(quorvel::app::AppState& state, std::uint64_t start, std::uint64_t expected) {
  // Only the dispatch itself is timed; the checks and messages below fall outside the measured
  // span.
  const auto began = Clock::now();
  auto r = quorvel::app::dispatch(state, "fetch_lines", Json{{"start", start}, {"count", kPage}});
  const auto took = Clock::now() - began;
  if (!r.ok()) fail("fetch_lines at " + std::to_string(start) + ": " + r.error);
  // The length check runs only when the reply is an array; a reply of any other shape passes
  // unchecked.
  if (r.value->is_array() && r.value->size() != expected)
    fail("fetch_lines at " + std::to_string(start) + " returned " +
         std::to_string(r.value->size()) + " lines, not " + std::to_string(expected));
  return std::chrono::duration<double, std::micro>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::uint32_t random_calls = kRandomCalls;
  std::uint64_t seed = 1;
  bool json = false;
  // A flag that needs a value takes the next argument only if one exists. Otherwise, like a second
  // path or an unknown flag, it falls through to the usage message.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      // A non-numeric count parses as 0, which the check after the loop rejects; values over 32
      // bits are truncated by the cast.
      random_calls = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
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
  if (path.empty() || random_calls == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  quorvel::app::AppState state;
  const auto open_began = Clock::now();
  // Opening is timed separately, in milliseconds. The reply supplies total_lines and possibly
  // index_ms.
  auto opened = quorvel::app::dispatch(state, "open_file", Json{{"path", path}});
  const double open_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - open_began).count();
  if (!opened.ok()) fail(opened.error);
  const auto total = opened.value->at("total_lines").get<std::uint64_t>();
  if (total < kPage) fail("the file needs at least 512 lines");
  // With total = 10,000, last_start is 9,488 and tail_start is 9,744. A fetch of 512 lines from
  // 9,744 can return only the 256 lines that remain, which is the expected count given for "past
  // end".
  const std::uint64_t last_start = total - kPage;
  const std::uint64_t tail_start = total - kPage / 2;  // a page that runs off the end

  std::mt19937_64 rng(seed);
  // The bounds are inclusive, so every random start leaves a full page before the end of the file.
  std::uniform_int_distribution<std::uint64_t> anywhere(0, last_start);
  for (std::uint32_t i = 0; i < kWarmupCalls; ++i) timed_fetch(state, anywhere(rng), kPage);

  std::vector<Summary> rows;
  std::vector<double> samples;
  for (std::uint32_t i = 0; i < random_calls; ++i)
    samples.push_back(timed_fetch(state, anywhere(rng), kPage));
  rows.push_back(summarize("random", std::move(samples)));

  struct Fixed {
    const char* where;
    std::uint64_t start;
    std::uint64_t expected;
  };
  const Fixed fixed[] = {{"start", 0, kPage},
                         {"middle", total / 2 - kPage / 2, kPage},
                         {"end", last_start, kPage},
                         {"past end", tail_start, total - tail_start}};
  for (const Fixed& f : fixed) {
    // The vector was moved into summarize; clear puts it back in a known empty state before it is
    // reused.
    samples.clear();
    for (std::uint32_t i = 0; i < kFixedCalls; ++i)
      samples.push_back(timed_fetch(state, f.start, f.expected));
    rows.push_back(summarize(f.where, std::move(samples)));
  }

  if (json) {
    // index_ms is copied from the open reply when present and is null otherwise.
    Json out = {{"path", path},
                {"total_lines", total},
                {"open_ms", open_ms},
                {"index_ms", opened.value->value("index_ms", Json())},
                {"page", kPage}};
    Json list = Json::array();
    for (const Summary& s : rows)
      list.push_back({{"where", s.where},
                      {"calls", s.calls},
                      {"median_us", s.median},
                      {"p90_us", s.p90},
                      {"p99_us", s.p99},
                      {"max_us", s.max}});
    out["fetch"] = std::move(list);
    std::puts(out.dump().c_str());
    return 0;
  }
  // Without --json, the same rows are printed as a fixed-width table.
  std::printf("fetch_lines of %u lines in %s (%llu lines, opened in %.0f ms)\n", kPage,
              path.c_str(), static_cast<unsigned long long>(total), open_ms);
  std::printf("  %-10s %7s %11s %9s %9s %9s\n", "where", "calls", "median_us", "p90_us", "p99_us",
              "max_us");
  for (const Summary& s : rows)
    std::printf("  %-10s %7zu %11.1f %9.1f %9.1f %9.1f\n", s.where.c_str(), s.calls, s.median,
                s.p90, s.p99, s.max);
  return 0;
}
