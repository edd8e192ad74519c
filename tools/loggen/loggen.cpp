// quorvel-loggen: writes a synthetic log of a chosen convention and size, for benchmarks
// and sample files. The lines themselves come from generator.hpp; this file owns the
// options and the buffered output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "labelled.hpp"

namespace {

using quorvel::loggen::Generator;
using quorvel::loggen::JsonTime;
using quorvel::loggen::Settings;
using quorvel::loggen::Style;

// 8 MiB; the loop in main flushes once this much is buffered.
constexpr std::size_t kBufferBytes = 8u << 20;  // one write() per this much output

constexpr const char* kUsage =
    "usage: quorvel-loggen [--format json|access|syslog|iso] (--size N[K|M|G] | --lines N)\n"
    "                      [--json-time iso|epoch|millis] [--short] [--crlf] [--seed N]\n"
    "                      [--start EPOCH] [--rate LINES_PER_SECOND] [-o FILE]\n"
    "       quorvel-loggen --labelled LAYOUT [--lines N] [--seed N] [--labels FILE] [-o FILE]\n"
    "\n"
    "Writes a log whose timestamps ascend from --start (seconds since 1970, UTC; default\n"
    "1704448800, 2024-01-05 10:00:00) at about --rate lines a second (default 4). The same\n"
    "options and seed always give the same bytes.\n"
    "  --size N   stop before the line that would pass N bytes (K, M, G: powers of 1024)\n"
    "  --lines N  write exactly N lines (K, M, G: powers of 1000); 1000 without either\n"
    "  --short    compact lines of about 50 to 90 bytes, no stack traces\n"
    "  --crlf     end lines with CR LF\n"
    "ERROR records may carry a stack trace: on lines of its own, without a timestamp, in the\n"
    "iso and syslog formats; inside the object in json. Syslog lines carry no year, so keep\n"
    "their span inside one (at 4 lines a second, 100M lines span 290 days). Output goes to\n"
    "stdout without -o.\n"
    "--labelled writes a log in a layout real programs write (iso, logcat-threadtime,\n"
    "logcat-brief, syslog-pri, syslog, rfc5424, apache-error, nginx-error, log4j, python,\n"
    "windows-cbs, json, klog, logfmt) and, to --labels, each line's level: none, debug,\n"
    "info, warning or error, one a line.\n";

// Exits with status 2 for usage errors, apart from the 1 main returns for file errors.
[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "quorvel-loggen: %s\n\n%s", what.c_str(), kUsage);
  std::exit(2);
}

// A decimal count with an optional suffix K, M, G or T, each `unit` times the one before;
// unit 0 takes no suffix.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t unit) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars for an unsigned type accepts no sign or leading space and reports a value past 64
  // bits as an error, so all of these give nullopt.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (rest.empty()) return value;
  // A suffix must be one character, and unit 0 (--seed, --start, --rate) takes none.
  if (unit == 0 || rest.size() > 1) return std::nullopt;
  constexpr std::string_view kSuffixes = "KMGT";
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so k and K both match;
  // power is 0 for K through 3 for T.
  std::size_t power = kSuffixes.find(static_cast<char>(rest[0] & ~0x20));  // either case
  if (power == std::string_view::npos) return std::nullopt;
  // Multiplies power + 1 times, checking before each step so overflow gives nullopt: "3M" with
  // unit 1024 gives 3 × 1024 × 1024 = 3145728.
  for (std::size_t i = 0; i <= power; ++i) {
    if (value > UINT64_MAX / unit) return std::nullopt;
    value *= unit;
  }
  return value;
}

// Writes all of [data, data + n) to fd; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t n) {
  // write may take only part of the data; the loop advances past what was taken and retries on
  // EINTR.
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// What the command line asks for; parse_options leaves exactly one of size and lines set.
struct Options {
  Settings settings;
  std::optional<std::uint64_t> size;   // byte limit
  std::optional<std::uint64_t> lines;  // exact line count
  std::string output;                  // empty for stdout
  std::string labelled;                // a labelled layout, or empty
  std::string labels;                  // where its labels go, or empty
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop does not read it
    // again as an option.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    auto number = [&](std::uint64_t unit) {
      std::string_view v = value();
      auto n = parse_count(v, unit);
      if (!n) usage_error("not a number for " + std::string(arg) + ": " + std::string(v));
      return *n;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--format") {
      std::string_view v = value();
      if (v == "json")
        o.settings.style = Style::Json;
      else if (v == "access")
        o.settings.style = Style::Access;
      else if (v == "syslog")
        o.settings.style = Style::Syslog;
      else if (v == "iso")
        o.settings.style = Style::Iso;
      else
        usage_error("unknown format: " + std::string(v));
    } else if (arg == "--json-time") {
      std::string_view v = value();
      if (v == "iso")
        o.settings.json_time = JsonTime::IsoString;
      else if (v == "epoch")
        o.settings.json_time = JsonTime::EpochSeconds;
      else if (v == "millis")
        o.settings.json_time = JsonTime::EpochMillis;
      else
        usage_error("unknown json time form: " + std::string(v));
    } else if (arg == "--size") {
      o.size = number(1024);
    } else if (arg == "--lines") {
      o.lines = number(1000);
    } else if (arg == "--seed") {
      o.settings.seed = number(0);
    } else if (arg == "--start") {
      // Parsed unsigned, so a negative start is refused as not a number.
      std::uint64_t start = number(0);
      if (start > static_cast<std::uint64_t>(quorvel::loggen::kLatestStart))
        usage_error("--start must be before the year 9000");
      o.settings.start = static_cast<std::int64_t>(start);
    } else if (arg == "--rate") {
      std::uint64_t rate = number(0);
      // Zero is refused, since the generator needs at least one line a second.
      if (rate == 0 || rate > 2000) usage_error("--rate must be from 1 to 2000");
      o.settings.lines_per_second = static_cast<std::uint32_t>(rate);
    } else if (arg == "--crlf") {
      o.settings.crlf = true;
    } else if (arg == "--short") {
      o.settings.short_lines = true;
    } else if (arg == "--labelled") {
      o.labelled = std::string(value());
    } else if (arg == "--labels") {
      o.labels = std::string(value());
    } else if (arg == "-o" || arg == "--output") {
      o.output = std::string(value());
    } else {
      usage_error("unknown option: " + std::string(arg));
    }
  }
  if (o.size && o.lines) usage_error("give --size or --lines, not both");
  // With neither given, the default is 1000 lines.
  if (!o.size && !o.lines) o.lines = 1000;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);

  int fd = STDOUT_FILENO;
  // "-" also means stdout.
  if (!options.output.empty() && options.output != "-") {
    // An existing file is truncated; the 0644 mode is further narrowed by the process umask.
    fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "quorvel-loggen: cannot open %s: %s\n", options.output.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  // Names the output in error messages.
  const char* target = options.output.empty() ? "stdout" : options.output.c_str();

  if (!options.labelled.empty()) {
    // lines is certain to be set here: parse_options sets one of the two, and size was just
    // refused.
    if (options.size) usage_error("--labelled takes --lines, not --size");
    std::string text;
    std::vector<quorvel::loggen::Label> labels;
    if (!quorvel::loggen::write_labelled(options.labelled, options.settings.seed, *options.lines,
                                         text, labels)) {
      usage_error("unknown labelled layout: " + options.labelled);
    }
    std::string names;
    // One label name per line, in the same order as the log's lines.
    for (const auto label : labels) (names += quorvel::loggen::label_name(label)) += '\n';
    if (!write_all(fd, text.data(), text.size())) {
      std::fprintf(stderr, "quorvel-loggen: cannot write %s: %s\n", target, std::strerror(errno));
      return 1;
    }
    // The labels file is opened only after the log was written.
    if (!options.labels.empty()) {
      const int out =
          ::open(options.labels.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // The result of close is checked too, as a write error may only be reported there.
      if (out < 0 || !write_all(out, names.data(), names.size()) || ::close(out) != 0) {
        std::fprintf(stderr, "quorvel-loggen: cannot write %s: %s\n", options.labels.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
    return 0;
  }

  // The buffer has a line's worth of slack past kBufferBytes, so a line is always written
  // whole before the flush check.
  auto buffer = std::make_unique<char[]>(kBufferBytes + quorvel::loggen::kMaxLineBytes);
  char* const begin = buffer.get();
  char* p = begin;
  Generator gen(options.settings);
  const std::uint64_t byte_limit = options.size.value_or(UINT64_MAX);
  const std::uint64_t line_limit = options.lines.value_or(UINT64_MAX);
  std::uint64_t flushed = 0;  // bytes already written out

  while (gen.lines() < line_limit) {
    char* line = p;
    p = gen.next_line(p);
    // flushed plus what is buffered is the total size including this line. With a limit of 100 and
    // 40-byte lines, the third line brings it to 120, so p goes back to 80 and the loop stops.
    if (flushed + static_cast<std::uint64_t>(p - begin) > byte_limit) {
      p = line;  // this line would pass the size asked for
      break;
    }
    // Flushes once at least kBufferBytes are buffered; since one line adds at most kMaxLineBytes,
    // every line fits in the slack before this check.
    if (static_cast<std::size_t>(p - begin) >= kBufferBytes) {
      if (!write_all(fd, begin, static_cast<std::size_t>(p - begin))) {
        std::fprintf(stderr, "quorvel-loggen: cannot write %s: %s\n", target, std::strerror(errno));
        return 1;
      }
      // flushed keeps the size check counting the bytes already written out.
      flushed += static_cast<std::uint64_t>(p - begin);
      p = begin;
    }
  }
  // Writes the rest; only a file this program opened is closed, and stdout is left open.
  if (!write_all(fd, begin, static_cast<std::size_t>(p - begin)) ||
      (fd != STDOUT_FILENO && ::close(fd) != 0)) {
    std::fprintf(stderr, "quorvel-loggen: cannot write %s: %s\n", target, std::strerror(errno));
    return 1;
  }
  return 0;
}
