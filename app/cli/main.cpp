// quorvel-cli: the engine and its commands without a window, for servers, scripts,
// tests and benchmarks. Every command goes through the same dispatcher as the window. Here
// are the subcommands' arguments; the session's loop is in session_loop.hpp, and standard
// output, which they all write, in output.hpp.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/slice_file.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/time/time_layouts.hpp"
#include "quorvel/core/write/export.hpp"
#include "quorvel/identity.hpp"
#include "session_loop.hpp"

namespace {

using quorvel::app::AppState;
using quorvel::app::dispatch;
using quorvel::app::Json;
using quorvel::app::to_json_line;
using quorvel::cli::close_output;
using quorvel::cli::output_error;
using quorvel::cli::write_line;

constexpr const char* kUsage =
    "usage: quorvel-cli info FILE [--time-format NAME]\n"
    "                                  print what opening FILE reports, as one JSON object\n"
    "       quorvel-cli slice FILE [--include P] [--exclude P] [--regex] [--ignore-case]\n"
    "                         [--from T] [--to T] [-o OUT] [--time-format NAME]\n"
    "                                  write the lines of FILE that pass the rules and lie in\n"
    "                                  the time range to OUT (standard output by default);\n"
    "                                  --regex and --ignore-case apply to the rules after them\n"
    "       quorvel-cli tail FILE [--include P] [--exclude P] [--regex] [--ignore-case]\n"
    "                         [--time-format NAME]\n"
    "                                  follow FILE and print each line appended to it that\n"
    "                                  passes the rules, until interrupted\n"
    "       quorvel-cli session        run one JSON command per input line:\n"
    "                                  {\"cmd\": NAME, \"args\": {...}} -> {\"ok\": VALUE} or "
    "{\"error\": TEXT};\n"
    "                                  an \"id\" given with a command comes back in its reply;\n"
    "                                  a stop command acts at once on the command running;\n"
    "                                  events arrive between them as {\"event\": NAME, "
    "\"payload\": VALUE}\n"
    "       quorvel-cli formats        list the time layouts --time-format takes: name, label\n"
    "                                  and an example line, separated by tabs\n"
    "       quorvel-cli --version      print the program's name and version\n"
    "--time-format NAME reads the file's times with the layout NAME; --time-format auto\n"
    "uses the layout suggested for a file whose timestamps were not recognised\n";

int fail(const std::string& text) {
  std::cerr << "quorvel-cli: " << text << '\n';
  return 1;
}

int usage_error(const std::string& text) {
  std::cerr << "quorvel-cli: " << text << "\n" << kUsage;
  return 2;
}

// FILE and the options that slice and tail share; --regex and --ignore-case apply to the
// --include and --exclude rules after them.
struct Options {
  std::string path;
  Json rules = Json::array();
  std::map<std::string, std::string, std::less<>> values;  // other value options, by name
};

// Reads `words` into `options`, allowing the value options in `value_options` besides the
// rules. A usage error text, or nothing.
std::optional<std::string> parse_options(const std::vector<std::string_view>& words,
                                         std::initializer_list<std::string_view> value_options,
                                         Options& options) {
  bool regex = false, ignore_case = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool is_rule = word == "--include" || word == "--exclude";
    if (word == "--regex") {
      regex = true;
    } else if (word == "--ignore-case") {
      ignore_case = true;
    } else if (is_rule ||
               std::find(value_options.begin(), value_options.end(), word) != value_options.end()) {
      if (i + 1 >= words.size()) return std::string(word) + " needs a value";
      std::string text(words[++i]);
      if (is_rule) {
        options.rules.push_back({{"pattern", std::move(text)},
                                 {"exclude", word == "--exclude"},
                                 {"regex", regex},
                                 {"ignore_case", ignore_case}});
      } else {
        options.values[std::string(word)] = std::move(text);
      }
    } else if (word.starts_with("-") && word != "-") {
      return "unknown option " + std::string(word);
    } else if (options.path.empty()) {
      options.path = word;
    } else {
      return "more than one FILE";
    }
  }
  return std::nullopt;
}

// Opens options.path and, with --time-format, reads its times with the layout named (auto:
// the one suggested, if any). The file's description as it then stands, or the error text.
quorvel::app::CommandResult open_with_time_format(AppState& state, const Options& options) {
  auto opened = dispatch(state, "open_file", Json{{"path", options.path}});
  const auto it = options.values.find("--time-format");
  if (!opened.ok() || it == options.values.end()) return opened;
  std::string name = it->second;
  if (name == "auto") {
    auto suggested = dispatch(state, "suggest_time_format", Json::object());
    if (!suggested.ok() || suggested.value->is_null()) return suggested.ok() ? opened : suggested;
    name = (*suggested.value)["name"].get<std::string>();
  }
  return dispatch(state, "set_time_format", Json{{"name", name}});
}

int run_info(const std::vector<std::string_view>& words) {
  Options options;
  if (auto error = parse_options(words, {"--time-format"}, options)) return usage_error(*error);
  if (options.path.empty()) return usage_error("info needs a FILE");
  if (!options.rules.empty()) return usage_error("info takes no rules");
  AppState state;
  auto result = open_with_time_format(state, options);
  if (!result.ok()) return fail(result.error);
  return write_line(to_json_line(*result.value)) ? 0 : fail(output_error());
}

// One layout a line: name, label and example, separated by tabs.
int run_formats() {
  for (const quorvel::LayoutInfo& info : quorvel::time_layouts()) {
    std::string line(info.name);
    line.append("\t").append(info.label).append("\t").append(info.example);
    if (!write_line(line)) return fail(output_error());
  }
  return 0;
}

int run_slice(const std::vector<std::string_view>& words) {
  Options options;
  if (auto error = parse_options(words, {"--from", "--to", "-o", "--time-format"}, options)) {
    return usage_error(*error);
  }
  if (options.path.empty()) return usage_error("slice needs a FILE");

  // Rules alone need neither the file's times nor its index: the file is read once.
  const bool ranged = options.values.contains("--from") || options.values.contains("--to") ||
                      options.values.contains("--time-format");
  if (!ranged && !options.rules.empty()) {
    const std::string out = options.values["-o"];
    auto sliced = quorvel::app::slice_file(options.path, options.rules, out, STDOUT_FILENO);
    if (!sliced.ok()) return fail(sliced.error);
    std::cerr << to_json_line(*sliced.value) << '\n';
    return 0;
  }

  AppState state;
  auto opened = open_with_time_format(state, options);
  if (!opened.ok()) return fail(opened.error);
  Json view_args = Json::object();
  for (const char* bound : {"from", "to"}) {
    auto it = options.values.find(std::string("--") + bound);
    if (it != options.values.end()) view_args[bound] = it->second;
  }
  view_args["rules"] = options.rules;
  auto view = dispatch(state, "apply_view", view_args);
  if (!view.ok()) return fail(view.error);
  std::cerr << to_json_line(*view.value) << '\n';

  if (const std::string& out = options.values["-o"]; !out.empty()) {
    auto written = dispatch(state, "export_view", Json{{"out", out}});
    return written.ok() ? 0 : fail(written.error);
  }
  // Standard output is already open (and may be appending): write to it as it is.
  auto slot = state.file();
  const quorvel::app::LoadedFile& file = **slot;
  if (!file.view) return fail(quorvel::app::kWholeFileExport);
  auto written = quorvel::export_lines_to(STDOUT_FILENO, file.map, *file.view);
  if (auto* error = std::get_if<quorvel::ExportError>(&written)) {
    return fail(quorvel::app::export_error_text(*error));
  }
  return 0;
}

// Prints each followed line as it is; hands the first tail-error, or an interrupt, to the
// thread that waits in wait().
class TailPrinter final : public quorvel::app::EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    if (!payload.is_string()) return false;
    if (name == "tail-line") {
      if (write_line(payload.get_ref<const Json::string_t&>())) return true;
      finish(output_error());  // nobody reads what follows: the run ends
      return false;
    }
    if (name != "tail-error") return false;
    finish(payload.get<std::string>());
    return true;
  }

  void interrupt() { finish(std::nullopt); }

  // Blocks until the follower fails (its error text) or the program is interrupted.
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    return error_;
  }

 private:
  void finish(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
    finished_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;                 // guarded by mutex_
  std::optional<std::string> error_;  // guarded by mutex_
};

int run_tail(const std::vector<std::string_view>& words) {
  Options options;
  if (auto error = parse_options(words, {"--time-format"}, options)) return usage_error(*error);
  if (options.path.empty()) return usage_error("tail needs a FILE");

  // Blocked before any thread exists, so every thread inherits the mask and the signals
  // reach only the waiter below, which ends the run with exit status 0.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  auto printer = std::make_shared<TailPrinter>();
  std::thread([printer, stops] {
    int signal = 0;
    sigwait(&stops, &signal);
    printer->interrupt();
  }).detach();

  AppState state(printer);
  auto opened = open_with_time_format(state, options);
  if (!opened.ok()) return fail(opened.error);
  auto started = dispatch(state, "tail_start", Json{{"rules", options.rules}});
  if (!started.ok()) return fail(started.error);
  const auto error = printer->wait();
  close_output();
  return error ? fail(*error) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that leaves (a pipe into `head`, an export into a FIFO) must fail the write
  // with EPIPE, which each command reports, rather than kill the process and its session.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const std::string_view command = words.empty() ? "" : words[0];
  if (command == "info") return run_info({words.begin() + 1, words.end()});
  if (command == "formats" && words.size() == 1) return run_formats();
  if (command == "slice") return run_slice({words.begin() + 1, words.end()});
  if (command == "tail") return run_tail({words.begin() + 1, words.end()});
  if (command == "session" && words.size() == 1) {
    const auto error = quorvel::cli::run_session();
    return error ? fail(*error) : 0;
  }
  if (command == "--version" && words.size() == 1) {
    std::printf("quorvel-cli %s\n", quorvel::identity::kVersion);
    return 0;
  }
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
