// quorvel-bench-levels: how many lines of each labelled layout (tools/loggen/labelled.hpp)
// get the level their label says, with the field learnt from the file as an open learns
// it, over several seeds; and what reading a line's level costs.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "labelled.hpp"
#include "quorvel/core/read/line_index.hpp"
#include "quorvel/core/view/line_level.hpp"

namespace {

using quorvel::Bytes;
using quorvel::LevelField;
using quorvel::LineLevel;
using quorvel::loggen::Label;

// The text for a token field is built in one static buffer that the next call rewrites, so each
// caller must use or copy the result before calling again, as the two calls at the field check
// below do.
const char* field_name(const LevelField& field) {
  static char text[64];
  // Entries are picked by field.part taken as an integer, so their order has to match the
  // numbering of that part's values.
  static constexpr const char* kParts[] = {"whole",      "before ':'",      "after ':'",
                                           "letter + /", "letter + digits", "<priority>"};
  switch (field.kind) {
    case LevelField::Kind::None:
      return "none: words";
    case LevelField::Kind::Key:
      return "level= key";
    case LevelField::Kind::Token:
      std::snprintf(text, sizeof text, "token %u, %s", field.token,
                    kParts[static_cast<int>(field.part)]);
      return text;
  }
  // Reached only when kind holds a value that none of the cases names.
  return "";
}

// from_chars leaves value at 0 when the text does not start with a digit, so "--lines abc" reads
// as 0 lines.
std::uint64_t number_arg(const char* text) {
  std::uint64_t value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = 20000;
  std::uint64_t seeds = 3;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lines" && i + 1 < argc) {
      lines = number_arg(argv[++i]);
    } else if (arg == "--seeds" && i + 1 < argc) {
      seeds = number_arg(argv[++i]);
    } else if (arg == "--show") {
      show = true;
    } else {
      std::fprintf(stderr, "usage: quorvel-bench-levels [--lines N] [--seeds N] [--show]\n");
      return 2;
    }
  }
  std::printf("%-18s %9s %9s %9s  %s\n", "layout", "lines", "right", "accuracy", "field learnt");
  std::size_t worst_layout = 0;
  double worst = 100;
  double nanoseconds = 0;
  std::size_t timed = 0;
  const auto layouts = quorvel::loggen::labelled_layouts();
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    std::size_t total = 0;
    std::size_t right = 0;
    std::string fields;
    // Each seed writes a fresh labelled file, and the level field is learnt again from that file
    // alone, so one layout can report a different field for each seed.
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      std::string text;
      std::vector<Label> labels;
      quorvel::loggen::write_labelled(layouts[l], seed, lines, text, labels);
      const quorvel::LineIndex index = quorvel::LineIndex::build(text);
      const LevelField field = quorvel::learn_level_field(text, index);
      // Collects each distinct field name once, joined by "; ", so three seeds that learn the same
      // field print it a single time.
      if (fields.find(field_name(field)) == std::string::npos) {
        fields += (fields.empty() ? "" : "; ") + std::string(field_name(field));
      }
      std::vector<Bytes> texts;
      // Splits the text at each line feed into views without the feed; labels[i] belongs to the
      // i-th piece.
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        texts.push_back(Bytes(text).substr(at, end - at));
        at = end + 1;
      }
      // The timing covers only the level reads and the result vector's allocation, not the
      // splitting or the learning.
      const auto started = std::chrono::steady_clock::now();
      std::vector<LineLevel> read(texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) read[i] = quorvel::line_level(texts[i], field);
      nanoseconds +=
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started)
              .count();
      timed += texts.size();
      for (std::size_t i = 0; i < texts.size(); ++i) {
        ++total;
        // Compared as integers, so a line counts as right only when the two enums share the same
        // number for the same level.
        if (static_cast<int>(read[i]) == static_cast<int>(labels[i])) {
          ++right;
        } else if (show) {
          std::printf("  %s: read %d, label %s: %.*s\n", std::string(layouts[l]).c_str(),
                      static_cast<int>(read[i]), quorvel::loggen::label_name(labels[i]).data(),
                      static_cast<int>(texts[i].size()), texts[i].data());
        }
      }
    }
    // A layout with no lines counts as 100% rather than dividing by zero.
    const double accuracy = total == 0 ? 100 : 100.0 * static_cast<double>(right) / total;
    // worst starts at 100 and the test is strict, so ties keep the earlier layout, and if every
    // layout is perfect the first one is named.
    if (accuracy < worst) {
      worst = accuracy;
      worst_layout = l;
    }
    std::printf("%-18s %9zu %9zu %8.2f%%  %s\n", std::string(layouts[l]).c_str(), total, right,
                accuracy, fields.c_str());
  }
  std::printf("lowest: %s %.2f%%; reading a level: %.0f ns a line\n",
              std::string(layouts[worst_layout]).c_str(), worst, nanoseconds / timed);
  return 0;
}
