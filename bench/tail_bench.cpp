// quorvel-bench-tail: the live tail under a steady writer. One thread appends short lines
// to a fresh file at a fixed rate while a follower, started through the command layer as
// the window starts it, reports them to a sink that notes when each one arrives. The other
// benchmarks are driven by bench/run.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/events.hpp"

namespace {

using quorvel::app::Json;
using Clock = std::chrono::steady_clock;

// With the defaults, total = 100000 × 10 = 1,000,000 lines, and the arrival and write vectors are
// sized to match.
constexpr std::uint64_t kRate = 100'000;          // lines written per second, by default
constexpr std::uint64_t kSeconds = 10;            // length of the writing, by default
// A line is DEBUG when seq % 4 == 3, so seqs 3, 7 and 11 are dropped and three lines in four pass.
constexpr std::uint64_t kSkipEvery = 4;           // every 4th line is DEBUG, which the rule drops
constexpr auto kDrain = std::chrono::seconds(5);  // wait for stragglers after the writer
constexpr double kGoalMs = 500;                   // the latest a passing line may arrive
// Sync lines carry no "seq=", and the sink recognises them by this ending instead.
constexpr std::string_view kSyncText = "INFO waiting for the tail";

constexpr const char* kUsage =
    "usage: quorvel-bench-tail [--rate N] [--seconds N] [--dir DIR]\n"
    "Appends N short lines per second (default 100000) for N seconds (default 10) to a new\n"
    "file in DIR (default /tmp) while tail_start follows it with the rule 'exclude DEBUG'\n"
    "(a quarter of the lines). Prints lines written and received, order, losses, and the\n"
    "time from each line's write to its tail-line event: p50, p99 and max.\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quorvel-bench-tail: %s\n", what.c_str());
  std::exit(1);
}

// Line `seq` as a busy service would log it; its number follows "seq=".
void append_line(std::string& out, std::uint64_t seq) {
  // Each line has the same timestamp; only the level, the worker number (seq % 16) and the
  // sequence number differ between lines.
  char text[96];
  const int n =
      std::snprintf(text, sizeof text, "2026-01-05T10:00:00.000Z %s worker-%u seq=%llu ok\n",
                    seq % kSkipEvery == kSkipEvery - 1 ? "DEBUG" : "INFO",
                    static_cast<unsigned>(seq % 16), static_cast<unsigned long long>(seq));
  out.append(text, static_cast<std::size_t>(n));
}

// Must stay the same test that append_line uses to choose DEBUG, or the lost and leaked counts
// would be wrong.
bool passes(std::uint64_t seq) {
  return seq % kSkipEvery != kSkipEvery - 1;
}

// Notes the arrival time of each tail-line by its sequence number.
class ArrivalSink final : public quorvel::app::EventSink {
 public:
  // One slot per sequence number, each set to min() until that line arrives.
  explicit ArrivalSink(std::uint64_t lines) : arrived_(lines, Clock::time_point::min()) {}

  // The time is taken before the lock, so waiting on a concurrent emit does not add to a line's
  // latency. Any event that is not a tail-line is kept as an error, and a tail-line payload is
  // taken to be a string.
  bool emit(std::string_view name, const Json& payload) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (name != "tail-line") {
      errors_.push_back(payload.dump());
      return true;
    }
    const auto& text = payload.get_ref<const Json::string_t&>();
    if (text.ends_with(kSyncText)) {
      synced_ = true;
      return true;
    }
    // from_chars stops at the space after the number; a line with no "seq=", a number that does
    // not parse, or a number at or above the vector's size goes to the errors.
    const auto at = text.find("seq=");
    std::uint64_t seq = 0;
    if (at == std::string::npos ||
        std::from_chars(text.data() + at + 4, text.data() + text.size(), seq).ec != std::errc() ||
        seq >= arrived_.size()) {
      errors_.push_back("unexpected line: " + text);
      return true;
    }
    // A repeated seq is counted as a duplicate, and its slot takes the later arrival time.
    if (arrived_[seq] != Clock::time_point::min()) ++duplicates_;
    // Any seq not above the previous arrival counts as out of order, so a duplicate of the latest
    // line counts under both headings.
    if (received_ > 0 && seq <= last_) ++out_of_order_;
    arrived_[seq] = now;
    last_ = seq;
    ++received_;
    return true;
  }

  std::uint64_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  bool synced() {
    std::lock_guard lock(mutex_);
    return synced_;
  }

  // Left public so main can read everything under this lock once the follower has let go of the
  // sink.
  std::mutex mutex_;
  std::vector<Clock::time_point> arrived_;  // min(): not arrived
  std::vector<std::string> errors_;
  bool synced_ = false;  // a sync line has come back
  std::uint64_t received_ = 0, duplicates_ = 0, out_of_order_ = 0;
  std::uint64_t last_ = 0;  // sequence number of the latest arrival
};

// User plus system time of the whole process, so the writer's and the follower's threads are
// counted together.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Rank is floored from p percent of the size and clamped to the last index: 1000 values at p99
// give index 990, and 4 values at p50 give index 2.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  return sorted[std::min(rank, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rate = kRate, seconds = kSeconds;
  std::string dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rate" && i + 1 < argc) {
      rate = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (rate == 0 || seconds == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::uint64_t total = rate * seconds;

  // mkdtemp rewrites the XXXXXX in place, so tmpl then names the created directory that is removed
  // at the end.
  std::string tmpl = dir + "/quorvel-bench-tail-XXXXXX";
  if (!mkdtemp(tmpl.data())) fail("cannot make a directory in " + dir);
  const std::string path = tmpl + "/tail.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path);
  const std::string sync_line = "2026-01-05T10:00:00.000Z " + std::string(kSyncText) + "\n";
  auto write_sync_line = [&] {
    if (::write(fd, sync_line.data(), sync_line.size()) < 0) fail("cannot write " + path);
  };
  // The first sync line is written before open_file, so the opened file already holds one line.
  write_sync_line();

  auto sink = std::make_shared<ArrivalSink>(total);
  quorvel::app::AppState state(sink);
  auto opened = quorvel::app::dispatch(state, "open_file", Json{{"path", path}});
  if (!opened.ok()) fail(opened.error);
  const Json rules = Json::array(
      {Json{{"pattern", "DEBUG"}, {"exclude", true}, {"regex", false}, {"ignore_case", false}}});
  auto started = quorvel::app::dispatch(state, "tail_start", Json{{"rules", rules}});
  if (!started.ok()) fail(started.error);
  // Lines written before the follower has taken its starting position would count as
  // already in the file: sync lines go first until one comes back.
  for (int tries = 0; !sink->synced(); ++tries) {
    if (tries == 100) fail("the follower never reported a line");
    write_sync_line();
    for (int i = 0; i < 50 && !sink->synced(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Each batch is stamped before its write begins: no line can be read earlier, so the
  // latencies below never understate.
  std::vector<Clock::time_point> written_at(total);
  const double cpu_before = cpu_seconds();
  const auto began = Clock::now();
  // due is the number of lines whose time has come, floor(elapsed / per_line) + 1, capped at
  // total: at 100000 lines/s, 1 ms in gives 101. When nothing is due the writer sleeps until the
  // next line's slot.
  std::thread writer([&] {
    std::string batch;
    std::uint64_t done = 0;
    const auto per_line = std::chrono::duration<double>(1.0 / static_cast<double>(rate));
    while (done < total) {
      const auto now = Clock::now();
      const auto due =
          std::min<std::uint64_t>(total, static_cast<std::uint64_t>((now - began) / per_line) + 1);
      if (due <= done) {
        std::this_thread::sleep_until(
            began + std::chrono::duration_cast<Clock::duration>(per_line * (done + 1)));
        continue;
      }
      batch.clear();
      for (std::uint64_t seq = done; seq < due; ++seq) append_line(batch, seq);
      // Every line in the batch is stamped with now, which was taken before the batch was
      // formatted.
      std::fill(written_at.begin() + static_cast<std::ptrdiff_t>(done),
                written_at.begin() + static_cast<std::ptrdiff_t>(due), now);
      // The write loop continues after partial writes, so each batch reaches the file whole and in
      // order.
      for (std::size_t off = 0; off < batch.size();) {
        const ssize_t n = ::write(fd, batch.data() + off, batch.size() - off);
        if (n <= 0) fail("cannot write " + path);
        off += static_cast<std::size_t>(n);
      }
      done = due;
    }
  });
  writer.join();
  const double write_s = std::chrono::duration<double>(Clock::now() - began).count();
  ::close(fd);

  // Counted with the same test as the sink's verdicts: 750,000 of the default 1,000,000 lines.
  std::uint64_t passing = 0;
  for (std::uint64_t seq = 0; seq < total; ++seq) passing += passes(seq);
  const auto drain_until = Clock::now() + kDrain;
  // Waits up to 5 s after the writer finishes, and stops sooner once every passing line is in.
  while (sink->received() < passing && Clock::now() < drain_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double cpu_used = cpu_seconds() - cpu_before;
  const double busy_s = std::chrono::duration<double>(Clock::now() - began).count();
  quorvel::app::dispatch(state, "tail_stop_cmd", Json::object());
  // The follower holds the sink until its thread ends: then nothing writes to it any more.
  while (sink.use_count() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The lock is held until main returns, so nothing the follower might still emit can change the
  // counts being read.
  std::lock_guard lock(sink->mutex_);
  std::vector<double> latencies;
  latencies.reserve(passing);
  std::uint64_t lost = 0, leaked = 0;
  for (std::uint64_t seq = 0; seq < total; ++seq) {
    const bool arrived = sink->arrived_[seq] != Clock::time_point::min();
    if (!passes(seq)) {
      // A DEBUG line that arrived anyway is counted as leaked, not lost.
      leaked += arrived;
    } else if (!arrived) {
      ++lost;
    } else {
      latencies.push_back(
          std::chrono::duration<double, std::milli>(sink->arrived_[seq] - written_at[seq]).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double max_ms = latencies.empty() ? 0 : latencies.back();
  // The goal is met only with no loss, no leak, no disorder, no duplicate, no other event, and a
  // worst latency within 500 ms.
  const bool met = lost == 0 && leaked == 0 && sink->out_of_order_ == 0 && sink->duplicates_ == 0 &&
                   sink->errors_.empty() && max_ms <= kGoalMs;

  std::printf("tail of %llu lines/s for %llu s, rule 'exclude DEBUG' (1 line in %llu dropped)\n",
              static_cast<unsigned long long>(rate), static_cast<unsigned long long>(seconds),
              static_cast<unsigned long long>(kSkipEvery));
  std::printf("  written %llu lines in %.2f s; passing %llu\n",
              static_cast<unsigned long long>(total), write_s,
              static_cast<unsigned long long>(passing));
  std::printf(
      "  received %llu; lost %llu; out of order %llu; duplicated %llu; "
      "dropped lines that arrived %llu; other events %zu\n",
      static_cast<unsigned long long>(sink->received_), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(sink->out_of_order_),
      static_cast<unsigned long long>(sink->duplicates_), static_cast<unsigned long long>(leaked),
      sink->errors_.size());
  std::printf("  write to tail-line ms: p50 %.1f  p99 %.1f  max %.1f (goal <= %.0f: %s)\n",
              percentile(latencies, 50), percentile(latencies, 99), max_ms, kGoalMs,
              met ? "met" : "NOT met");
  std::printf("  process CPU %.2f s over %.2f s (writer and follower together)\n", cpu_used,
              busy_s);
  for (const auto& error : sink->errors_) std::printf("  event: %s\n", error.c_str());

  ::unlink(path.c_str());
  ::rmdir(tmpl.c_str());
  // The exit status carries the verdict: 0 when the goal is met, 1 otherwise.
  return met ? 0 : 1;
}
