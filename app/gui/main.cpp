// quorvel, the desktop program: builds the shell's configuration, creates the one
// AppState and runs the window. The window itself is gtk_shell.cpp; the commands are
// app/src/commands.cpp.
//
//   quorvel [FILE...]       opens FILE at start-up, as if it had been picked in the open
//                           dialog, or several FILEs as one log merged by time (the page
//                           asks for them with `launch_files`)
//   quorvel --version, --help
//   quorvel --automation    test only: lets WebDriver drive the window, dialogs scripted
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui_assets.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/identity.hpp"
#include "quorvel/shell/shell.hpp"

namespace {

using quorvel::shell::ShellConfig;

constexpr const char* kStartFailure = "error while running Quorvel";

constexpr const char* kUsage = "usage: quorvel [FILE...]\n";
// --automation is left out: it is for the window's tests, not for people.
constexpr const char* kHelp =
    "\n"
    "Opens the desktop viewer for very large text logs, on FILE when one is given.\n"
    "\n"
    "  FILE         the log to open at start-up, as if picked with \"Open log\u2026\";\n"
    "               several are opened as one log, their lines merged by time\n"
    "  --version    print the program's name and version and exit\n"
    "  -h, --help   print this help and exit\n"
    "  --           end of the options: a FILE whose name starts with - may follow\n";

// The page's questions to the start-up code: which file the command line named (the
// first), and all of them.
constexpr std::string_view kLaunchFile = "launch_file";
constexpr std::string_view kLaunchFiles = "launch_files";

ShellConfig configuration(bool automation) {
  ShellConfig config;
  config.identity = {quorvel::identity::kProduct, quorvel::identity::kVersion,
                     quorvel::identity::kIdentifier, quorvel::identity::kDescription};
  config.window = {"main", "Quorvel \u2014 Tallowmere", 1180, 760, 920, 600, "/index.html"};
  config.assets = quorvel::shell::page_assets();
  config.commands = quorvel::app::command_names();
  config.commands.emplace_back(kLaunchFile);
  config.commands.emplace_back(kLaunchFiles);
  config.reads = quorvel::app::read_commands();
  config.reads.emplace_back(kLaunchFile);
  config.reads.emplace_back(kLaunchFiles);
  config.immediates = quorvel::app::immediate_commands();
  config.automation = automation;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (an export into a pipe) must be an error text, not the end of
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  bool automation = false;
  std::vector<std::string> launch_files;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const bool option = !options_end && argv[i][0] == '-' && argv[i][1] != '\0';
    if (option && std::strcmp(argv[i], "--") == 0) {
      options_end = true;
    } else if (option && std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (option && std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvel %s\n", quorvel::identity::kVersion);
      return 0;
    } else if (option && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (option) {
      std::fprintf(stderr, "quorvel: unknown option %s\n%sTry 'quorvel --help' for more.\n",
                   argv[i], kUsage);
      return 2;
    } else {
      // Absolute, so that the page shows and reopens the file the user meant whatever
      // the engine's working directory; the file itself is not touched until it opens.
      std::error_code ignored;
      const auto absolute = std::filesystem::absolute(argv[i], ignored);
      launch_files.push_back(absolute.empty() ? std::string(argv[i]) : absolute.string());
    }
  }

  std::string error;
  auto shell = quorvel::shell::create_shell(configuration(automation), error);
  if (!shell) {
    std::fprintf(stderr, "%s: %s\n", kStartFailure, error.c_str());
    return 1;
  }
  quorvel::app::AppState state(shell->events());
  const int status =
      shell->run([&state, &launch_files](std::string_view name, const quorvel::app::Json& args) {
        using quorvel::app::Json;
        if (name == kLaunchFile) {
          return quorvel::app::CommandResult::success(
              launch_files.empty() ? Json(nullptr) : quorvel::app::path_to_json(launch_files[0]));
        }
        if (name == kLaunchFiles) {
          Json paths = Json::array();
          for (const auto& path : launch_files) paths.push_back(quorvel::app::path_to_json(path));
          return quorvel::app::CommandResult::success(std::move(paths));
        }
        return quorvel::app::dispatch(state, name, args);
      });
  if (status != 0) {
    std::fprintf(stderr, "%s: the window's event loop ended with status %d\n", kStartFailure,
                 status);
  }
  // Commands may still run on workers and a tail follower on its own thread; both use
  // `state`. Ending here, without unwinding, is what closing the window means: nothing is
  // saved, and nothing waits for them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
