// quorvel-bench-layouts: nanoseconds per line that reading a line's time costs with each
// time layout (time_layouts.hpp), beside its RE2 reference, on a generated buffer of lines
// of that layout, laid out one after another as in a file; CPU time of the thread, the
// fastest of five rounds. Run by hand; the figures go in bench/results/.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/time/time_layouts.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "reference_extractors.hpp"

namespace {

// CPU time of this thread, in nanoseconds: on a shared machine, wall time would count the
// moments other work held the core.
double thread_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

constexpr std::size_t kDefaultLines = 1'000'000;
constexpr quorvel::YearContext kYear{2024, 12};

// Lines of one layout in one buffer, as a file holds them, and a view of each.
struct Lines {
  std::string buffer;
  std::vector<std::string_view> lines;
};

// The layout's example with each digit redrawn half of the time (so that fields vary and
// some fall out of range, as in a real file's noise) and a tail of 0 to 160 bytes.
Lines layout_lines(const quorvel::LayoutInfo& info, std::size_t count, std::mt19937_64& rng) {
  Lines out;
  std::vector<std::size_t> ends;
  ends.reserve(count);
  std::uniform_int_distribution<int> digit('0', '9');
  std::uniform_int_distribution<std::size_t> tail(0, 160);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line(info.example);
    for (char& c : line) {
      if (c >= '0' && c <= '9' && (rng() & 1)) c = static_cast<char>(digit(rng));
    }
    line.append(tail(rng), 'x');
    out.buffer += line;
    ends.push_back(out.buffer.size());
    out.buffer += '\n';
  }
  out.lines.reserve(count);
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    out.lines.emplace_back(out.buffer.data() + start, end - start);
    start = end + 1;
  }
  return out;
}

constexpr int kRounds = 5;  // the fastest round counts: the others met other work

// Nanoseconds per line of `read` over `lines`, and how many lines it read a time from.
template <class Read>
double ns_per_line(const std::vector<std::string_view>& lines, Read read, std::size_t& stamped) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    stamped = 0;
    const double began = thread_ns();
    for (const std::string_view line : lines) stamped += read(line) ? 1 : 0;
    const double ns = thread_ns() - began;
    if (round == 0 || ns < best) best = ns;
  }
  return best / static_cast<double>(lines.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = kDefaultLines;
  if (argc == 2) {
    count = std::strtoull(argv[1], nullptr, 10);
  } else if (argc > 2) {
    std::fputs("usage: quorvel-bench-layouts [LINES]\n", stderr);
    return 2;
  }
  if (count == 0) count = kDefaultLines;
  std::mt19937_64 rng(12);
  std::printf("%-17s %12s %14s %8s\n", "layout", "ns/line", "reference ns", "read");
  for (const quorvel::LayoutInfo& info : quorvel::time_layouts()) {
    const Lines generated = layout_lines(info, count, rng);
    const std::vector<std::string_view>& lines = generated.lines;
    const quorvel::TimeReader reader(info.layout, kYear);
    std::size_t stamped = 0, reference_stamped = 0;
    const double fast = ns_per_line(
        lines, [&](std::string_view line) { return quorvel::line_time(reader, line); }, stamped);
    // The reference is slow: a tenth of the lines is plenty for its figure.
    const std::vector<std::string_view> some(lines.begin(),
                                             lines.begin() + (lines.size() + 9) / 10);
    const double reference = ns_per_line(
        some,
        [&](std::string_view line) {
          return quorvel::detail::reference_layout_timestamp(info.layout, kYear, line);
        },
        reference_stamped);
    std::printf("%-17.*s %12.1f %14.1f %7.1f%%\n", static_cast<int>(info.name.size()),
                info.name.data(), fast, reference,
                100.0 * static_cast<double>(stamped) / static_cast<double>(lines.size()));
  }
  return 0;
}
