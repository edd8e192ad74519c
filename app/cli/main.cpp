// quorvel-cli: the engine and its commands without a window, for servers, scripts,
// tests and benchmarks. Every command goes through the same dispatcher as the window.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace {

using quorvel::app::Json;

constexpr const char* kUsage =
    "usage: quorvel-cli info FILE      print what opening FILE reports, as one JSON object\n"
    "       quorvel-cli session        run one JSON command per input line:\n"
    "                                  {\"cmd\": NAME, \"args\": {...}} -> {\"ok\": VALUE} or "
    "{\"error\": TEXT}\n";

// Text from files may hold any bytes; never let the writer throw on invalid UTF-8.
std::string to_line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Replies (and, later, events from other threads) must never interleave on stdout.
std::mutex g_out_mutex;
void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int run_info(const std::string& path) {
  quorvel::app::AppState state;
  auto result = quorvel::app::dispatch(state, "open_file", Json{{"path", path}});
  if (!result.ok()) {
    std::cerr << "quorvel-cli: " << result.error << '\n';
    return 1;
  }
  write_line(to_line(*result.value));
  return 0;
}

Json error_reply(std::string text) {
  return Json{{"error", std::move(text)}};
}

Json run_one(quorvel::app::AppState& state, const std::string& line) {
  Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return error_reply("not a JSON value");
  if (!request.is_object()) return error_reply("a command must be a JSON object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return error_reply("missing `cmd`: expected a string");
  }
  auto args = request.find("args");
  const Json empty = Json::object();
  auto result =
      quorvel::app::dispatch(state, cmd->get<std::string>(), args == request.end() ? empty : *args);
  if (!result.ok()) return error_reply(std::move(result.error));
  return Json{{"ok", std::move(*result.value)}};
}

int run_session() {
  quorvel::app::AppState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    write_line(to_line(run_one(state, line)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "info" && argc == 3) return run_info(argv[2]);
  if (command == "session" && argc == 2) return run_session();
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
