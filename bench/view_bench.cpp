// quorvel-bench-view: what a view costs to build and hold, and how fast its lines come
// back. Opens FILE through the command layer, applies each rule given, and prints the
// lines kept, the bytes the view holds per kept line, the time to build it, and the
// median and worst time of fetch_lines of 512 lines at random places in it, and how far
// the process's resident size rose above where it stood while the view was built (the
// previous view still held, as in the program). The driver that runs it beside rg is
// bench/view_memory_run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace {

using quorvel::app::Json;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in bytes, such as VmRSS or VmHWM.
std::uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts the peak resident size (VmHWM) again from the current size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: quorvel-bench-view FILE RULE...\n"
                 "RULE is WORD to keep lines holding it or -WORD to drop them.\n");
    return 2;
  }
  quorvel::app::AppState state;
  const auto opened = quorvel::app::dispatch(state, "open_file", Json{{"path", argv[1]}});
  if (!opened.ok()) {
    std::fprintf(stderr, "quorvel-bench-view: %s\n", opened.error.c_str());
    return 1;
  }
  std::mt19937_64 rng(1);
  for (int a = 2; a < argc; ++a) {
    const std::string arg = argv[a];
    const bool exclude = arg.front() == '-';
    const std::string word = exclude ? arg.substr(1) : arg;
    const std::uint64_t before = status_bytes("VmRSS");
    reset_peak();
    const auto began = Clock::now();
    const auto applied = quorvel::app::dispatch(
        state, "apply_view", Json{{"rules", Json::array({{word, exclude, false, false}})}});
    const double built = seconds_since(began);
    const std::uint64_t peak = status_bytes("VmHWM");
    if (!applied.ok()) {
      std::fprintf(stderr, "quorvel-bench-view: %s\n", applied.error.c_str());
      return 1;
    }
    std::uint64_t lines = 0, held = 0;
    {
      auto file = state.file();
      lines = (*file)->view->size();
      held = (*file)->view->held_bytes();
    }
    std::vector<double> micros;
    for (int call = 0; call < 500 && lines > 0; ++call) {
      const std::uint64_t start = rng() % lines;
      const auto fetch_began = Clock::now();
      quorvel::app::dispatch(state, "fetch_lines", Json{{"start", start}, {"count", 512}});
      micros.push_back(seconds_since(fetch_began) * 1e6);
    }
    // The first fetch also pays for what the process does once; the rest show the pages.
    const double first = micros.empty() ? 0.0 : micros.front();
    std::sort(micros.begin(), micros.end());
    std::printf(
        "%-12s %13llu lines %9.3f bytes/line held (%llu bytes)  built in %.2f s"
        "  fetch 512: first %.0f us, median %.0f us, p99 %.0f us, max %.0f us"
        "  peak while built: +%.1f MiB\n",
        arg.c_str(), static_cast<unsigned long long>(lines),
        lines ? static_cast<double>(held) / static_cast<double>(lines) : 0.0,
        static_cast<unsigned long long>(held), built, first,
        micros.empty() ? 0.0 : micros[micros.size() / 2],
        micros.empty() ? 0.0 : micros[micros.size() * 99 / 100],
        micros.empty() ? 0.0 : micros.back(),
        peak > before ? static_cast<double>(peak - before) / (1 << 20) : 0.0);
  }
  return 0;
}
