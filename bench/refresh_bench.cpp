// quorvel-bench-refresh: how long `refresh` takes, through the command layer, to take in
// lines appended to a large log while a filtered view is stored. The log is copied to a
// scratch file first, which alone is appended to; bench/run drives it on the large log.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// append_kb and reps must be above zero; a zero append would leave the check at the end with no
// new lines.
constexpr const char* kUsage =
    "usage: quorvel-bench-refresh FILE --scratch DIR [--append-kb N] [--reps N] [--rule TEXT]\n"
    "       [--json]\n"
    "Copies FILE into DIR, opens the copy as the viewer does, stores the view of the include\n"
    "rule TEXT (default ERROR), then N times (default 20) appends N KiB (default 1024) of\n"
    "whole lines taken from the log's start and times `refresh`. Prints milliseconds and\n"
    "checks the view against apply_view over the grown copy; the copy is removed.\n";

// The first `bytes` of `path`, cut after its last line feed.
std::string whole_lines(const std::string& path, std::size_t bytes) {
  // A single pread from offset 0 may return fewer bytes than asked for; a failed read leaves the
  // text empty, which then fails below for want of a line feed.
  std::string text(bytes, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read " + path);
  const ssize_t n = ::pread(fd, text.data(), bytes, 0);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // Cutting after the last line feed means each append adds only whole lines: a 1024 KiB read that
  // ends mid-line loses that partial line.
  const std::size_t lf = text.rfind('\n');
  if (lf == std::string::npos) fail("no whole line in the first bytes of " + path);
  text.resize(lf + 1);
  return text;
}

// The file is opened for each append with O_APPEND, so writes always land at the current end; the
// loop keeps going after partial writes.
void append(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fail("cannot append to " + path);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) fail("cannot append to " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The median is the element at size/2 of the sorted times, the upper middle when the count is
// even.
Json row(std::string label, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  return {{"what", std::move(label)},
          {"runs", millis.size()},
          {"median_ms", millis[millis.size() / 2]},
          {"min_ms", millis.front()},
          {"max_ms", millis.back()}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string scratch_dir;
  std::size_t append_kb = 1024;
  unsigned reps = 20;
  std::string rule_text = "ERROR";
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scratch" && i + 1 < argc) {
      scratch_dir = argv[++i];
    } else if (arg == "--append-kb" && i + 1 < argc) {
      append_kb = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--reps" && i + 1 < argc) {
      reps = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--rule" && i + 1 < argc) {
      rule_text = argv[++i];
    } else if (arg == "--json") {
      json = true;
    } else if (!arg.starts_with("-") && path.empty()) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty() || scratch_dir.empty() || reps == 0 || append_kb == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  namespace fs = std::filesystem;
  // The scratch name is fixed, so an earlier leftover in DIR is overwritten rather than reported.
  const fs::path scratch = fs::path(scratch_dir) / "refresh-bench-scratch.log";
  std::error_code error;
  fs::copy_file(path, scratch, fs::copy_options::overwrite_existing, error);
  if (error) fail("cannot copy " + path + " to " + scratch.string() + ": " + error.message());
  // The appended text is read from the original file, so repeated appends keep adding the same
  // start of the log to the copy.
  const std::string appended = whole_lines(path, append_kb * 1024);

  std::vector<Json> rows;
  Json reply;
  std::uint64_t view_lines = 0;
  std::uint64_t total_lines = 0;
  {
    AppState state;
    timed(state, "open_file", {{"path", scratch.string()}}, reply);
    const Json rules = {
        {{"pattern", rule_text}, {"exclude", false}, {"regex", false}, {"ignore_case", false}}};
    timed(state, "apply_view", {{"rules", rules}}, reply);
    // The view's size before any append; the check at the end needs the grown view to be larger
    // than this.
    const auto stored = reply.at("lines").get<std::uint64_t>();

    std::vector<double> first, next, nothing;
    // Each rep appends once, times refresh, then times a refresh with nothing new; rep 0 also
    // appends and times one refresh first, so the copy grows reps + 1 times in all.
    for (unsigned i = 0; i < reps; ++i) {
      // The first refresh after apply_view makes the view's list longer; the next append in
      // its room.
      if (i == 0) {
        append(scratch.string(), appended);
        first.push_back(timed(state, "refresh", Json::object(), reply));
      }
      append(scratch.string(), appended);
      next.push_back(timed(state, "refresh", Json::object(), reply));
      nothing.push_back(timed(state, "refresh", Json::object(), reply));
    }
    // Both counts come from the last reply, the refresh with nothing appended, which follows every
    // append.
    view_lines = reply.at("view_lines").get<std::uint64_t>();
    total_lines = reply.at("total_lines").get<std::uint64_t>();
    rows.push_back(row("first refresh after apply_view", first));
    rows.push_back(row("refresh, later appends", next));
    rows.push_back(row("refresh, nothing appended", nothing));

    // The view carried over must be the one apply_view makes over the grown copy.
    timed(state, "apply_view", {{"rules", rules}}, reply);
    if (reply.at("lines").get<std::uint64_t>() != view_lines) {
      fail("the refreshed view has " + std::to_string(view_lines) + " lines, apply_view " +
           reply.at("lines").dump());
    }
    // Fails unless some appended line matched the rule, because otherwise refresh would not have
    // had to grow the view at all.
    if (view_lines <= stored) fail("no line of the appended text passed the rule");
  }
  // A failure to remove is ignored, with the error code only overwritten.
  fs::remove(scratch, error);

  if (json) {
    std::puts(Json{{"file", path},
                   {"rule", rule_text},
                   {"appended_bytes", appended.size()},
                   {"total_lines", total_lines},
                   {"view_lines", view_lines},
                   {"rows", rows}}
                  .dump()
                  .c_str());
    return 0;
  }
  std::printf("%s: %zu bytes appended before each refresh, view of %s (%llu of %llu lines)\n",
              path.c_str(), appended.size(), rule_text.c_str(),
              static_cast<unsigned long long>(view_lines),
              static_cast<unsigned long long>(total_lines));
  for (const Json& r : rows) {
    std::printf("  %-36s %4llu runs  median %8.2f ms  min %8.2f  max %8.2f\n",
                r["what"].get<std::string>().c_str(), r["runs"].get<unsigned long long>(),
                r["median_ms"].get<double>(), r["min_ms"].get<double>(), r["max_ms"].get<double>());
  }
  return 0;
}
