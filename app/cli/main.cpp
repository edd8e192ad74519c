// quorvel-cli: the engine and its commands without a window, for servers, scripts,
// tests and benchmarks. Every command goes through the same dispatcher as the window.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/messages.hpp"
#include "quorvel/core/export.hpp"

namespace {

using quorvel::app::AppState;
using quorvel::app::dispatch;
using quorvel::app::Json;
using quorvel::app::to_json_line;

constexpr const char* kUsage =
    "usage: quorvel-cli info FILE      print what opening FILE reports, as one JSON object\n"
    "       quorvel-cli slice FILE [--include P] [--exclude P] [--regex] [--ignore-case]\n"
    "                         [--from T] [--to T] [-o OUT]\n"
    "                                  write the lines of FILE that pass the rules and lie in\n"
    "                                  the time range to OUT (standard output by default);\n"
    "                                  --regex and --ignore-case apply to the rules after them\n"
    "       quorvel-cli session        run one JSON command per input line:\n"
    "                                  {\"cmd\": NAME, \"args\": {...}} -> {\"ok\": VALUE} or "
    "{\"error\": TEXT}\n";

// Replies (and events from other threads) must never interleave on stdout.
std::mutex g_out_mutex;
void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int fail(const std::string& text) {
  std::cerr << "quorvel-cli: " << text << '\n';
  return 1;
}

int usage_error(const std::string& text) {
  std::cerr << "quorvel-cli: " << text << "\n" << kUsage;
  return 2;
}

int run_info(const std::string& path) {
  AppState state;
  auto result = dispatch(state, "open_file", Json{{"path", path}});
  if (!result.ok()) return fail(result.error);
  write_line(to_json_line(*result.value));
  return 0;
}

int run_slice(const std::vector<std::string_view>& words) {
  std::string path, out;
  Json rules = Json::array();
  Json range = Json::object();
  bool regex = false, ignore_case = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= words.size()) return std::nullopt;
      return std::string(words[++i]);
    };
    if (word == "--regex") {
      regex = true;
    } else if (word == "--ignore-case") {
      ignore_case = true;
    } else if (word == "--include" || word == "--exclude" || word == "--from" || word == "--to" ||
               word == "-o") {
      auto text = value();
      if (!text) return usage_error(std::string(word) + " needs a value");
      if (word == "--include" || word == "--exclude") {
        rules.push_back({{"pattern", *text},
                         {"exclude", word == "--exclude"},
                         {"regex", regex},
                         {"ignore_case", ignore_case}});
      } else if (word == "-o") {
        out = *text;
      } else {
        range[std::string(word.substr(2))] = *text;
      }
    } else if (word.starts_with("-") && word != "-") {
      return usage_error("unknown option " + std::string(word));
    } else if (path.empty()) {
      path = word;
    } else {
      return usage_error("more than one FILE");
    }
  }
  if (path.empty()) return usage_error("slice needs a FILE");

  AppState state;
  auto opened = dispatch(state, "open_file", Json{{"path", path}});
  if (!opened.ok()) return fail(opened.error);
  Json view_args = range;
  view_args["rules"] = rules;
  auto view = dispatch(state, "apply_view", view_args);
  if (!view.ok()) return fail(view.error);
  std::cerr << to_json_line(*view.value) << '\n';

  if (!out.empty()) {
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

Json error_reply(std::string text) {
  return Json{{"error", std::move(text)}};
}

Json run_one(AppState& state, const std::string& line) {
  const Json request = quorvel::app::parse_json(line);
  if (request.is_discarded()) return error_reply("not a JSON value");
  if (!request.is_object()) return error_reply("a command must be a JSON object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return error_reply("missing `cmd`: expected a string");
  }
  auto args = request.find("args");
  const Json empty = Json::object();
  auto result = dispatch(state, cmd->get<std::string>(), args == request.end() ? empty : *args);
  if (!result.ok()) return error_reply(std::move(result.error));
  return Json{{"ok", std::move(*result.value)}};
}

int run_session() {
  AppState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    write_line(to_json_line(run_one(state, line)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const std::string_view command = words.empty() ? "" : words[0];
  if (command == "info" && words.size() == 2) return run_info(std::string(words[1]));
  if (command == "slice") return run_slice({words.begin() + 1, words.end()});
  if (command == "session" && words.size() == 1) return run_session();
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
