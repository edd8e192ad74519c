// Logs of random and tricky lines with every line written out, for checking the engine's
// list functions (line_list.hpp, line_search.hpp, ...) against a walk of every line.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/view/view_runs.hpp"
#include "references.hpp"

namespace quorvel::test_support {

struct NaiveLine {
  ByteOffset offset = 0;
  std::string_view text;  // terminator and one CR removed
};

// Every line of `bytes`, split at each line feed; a last line without one counts when it
// holds anything.
inline std::vector<NaiveLine> naive_lines(std::string_view bytes) {
  std::vector<NaiveLine> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
    std::string_view text = bytes.substr(start, stop - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({start, text});
    start = stop + 1;
  }
  return lines;
}

// Spans of `lines`: runs of neighbours and gaps of random length, each line kept with
// about `density` chance of being in a run.
inline SpanList random_spans(std::mt19937_64& rng, const std::vector<NaiveLine>& lines,
                             double density) {
  SpanList spans;
  std::bernoulli_distribution keep(density);
  bool in_run = keep(rng);
  for (const NaiveLine& line : lines) {
    if (rng() % 3 == 0) in_run = keep(rng);  // runs and gaps of a few lines, often one
    if (in_run) spans.push_back({line.offset, static_cast<SpanLength>(line.text.size())});
  }
  return spans;
}

// The same as a view of the file `bytes` they were split from.
inline View random_view(std::mt19937_64& rng, std::string_view bytes,
                        const std::vector<NaiveLine>& lines, double density) {
  return test_support::view_of(bytes, random_spans(rng, lines, density));
}

// Lines of random words, a few holding `needle`, with CR LF ends, a CR of their own before
// the end, empty lines, invalid UTF-8 and now and then a line longer than a search stretch;
// the last line ends without a line feed half of the time.
inline std::string random_log(std::mt19937_64& rng, std::size_t lines, std::string_view needle,
                              unsigned needle_per_mille) {
  static constexpr std::string_view kWords[] = {"alpha",   "INFO",        "ERROR",    "warn",
                                                "[debug]", "caf\xC3\xA9", "\xFF\xFE", "x",
                                                "  ",      "level=error"};
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    const unsigned shape = static_cast<unsigned>(rng() % 1000);
    if (shape < 30) {
      // empty line
    } else if (shape < 32) {
      line.append(70'000 + rng() % 70'000, 'z');  // longer than the first stretch
    } else {
      for (std::size_t w = rng() % 8; w > 0; --w) {
        line += kWords[rng() % std::size(kWords)];
        line += ' ';
      }
    }
    if (rng() % 1000 < needle_per_mille) line.insert(rng() % (line.size() + 1), needle);
    if (rng() % 50 == 0) line += '\r';  // a CR of its own before the line's end
    text += line;
    if (i + 1 < lines || rng() % 2) text += rng() % 5 == 0 ? "\r\n" : "\n";
  }
  return text;
}

}  // namespace quorvel::test_support
