// Fuzzes a session's requests: lines read and answered as `quorvel-cli session` does
// (session_request.hpp), through the one dispatcher, over a small log opened afresh for each
// input. Every reply must be one line of JSON holding "ok" or "error".
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/session_request.hpp"

namespace {

using quorvel::app::Json;

// Lines of several formats, with a CR LF, invalid UTF-8, a line past the display cut, and
// time going backwards, so that views, marks, times and the timeline all have work.
std::string log_text() {
  std::string text =
      "2024-01-05T10:00:00Z INFO start\n"
      "2024-01-05T10:00:05Z ERROR disk \xFF full\n"
      "    at trace line\n"
      "2024-01-05T10:00:10Z [warn] retry\r\n"
      "2024-01-05T09:59:00Z debug went back\n"
      "{\"time\":\"2024-01-05T10:01:00Z\",\"level\":\"error\",\"msg\":\"json\"}\n"
      "Jan  5 10:02:00 host app[1]: syslog caf\xC3\xA9\n"
      "\n";
  text += "2024-01-05T10:03:00Z INFO " + std::string(2100, 'x') + "\n";
  text += "2024-01-05T10:04:00Z WARN last without a line feed";
  return text;
}

// Written once, in a folder of its own, removed when the fuzzer exits.
const std::string& log_path() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::ofstream(dir + "/log.txt", std::ios::binary) << log_text();
    static const std::string removed = dir;
    std::atexit([] { std::filesystem::remove_all(removed); });
    return dir + "/log.txt";
  }();
  return path;
}

// Commands left out: they open or write paths the input names, or work on a thread of
// their own after their reply.
constexpr std::array<std::string_view, 4> kLeftOut{"open_file", "open_files", "export_view",
                                                   "tail_start"};

constexpr int kMostLines = 8;  // request lines run per input, one after another

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::app::AppState state;
  if (!quorvel::app::dispatch(state, "open_file", Json{{"path", log_path()}}).ok()) std::abort();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < kMostLines && !input.empty(); ++n) {
    const std::size_t lf = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, lf);
    input.remove_prefix(std::min(lf + 1, input.size()));
    const quorvel::app::Request request = quorvel::app::read_request(line);
    if (!request.refused &&
        std::find(kLeftOut.begin(), kLeftOut.end(), request.cmd) != kLeftOut.end()) {
      continue;
    }
    const std::string reply = quorvel::app::reply_line(request, state);
    if (reply.find('\n') != std::string::npos) std::abort();
    const Json parsed = quorvel::app::parse_json(reply);
    if (!parsed.is_object() || (parsed.contains("ok") == parsed.contains("error"))) std::abort();
  }
  return 0;
}
