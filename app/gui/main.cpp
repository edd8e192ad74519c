// quorvel, the desktop program: builds the shell's configuration, creates the one
// AppState and runs the window. The window itself is gtk_shell.cpp; the commands are
// app/src/commands.cpp.
//
//   quorvel [FILE]          FILE is accepted and, for now, not opened (the page opens
//                           files through its dialog)
//   quorvel --automation    test only: lets WebDriver drive the window, dialogs scripted
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gui_assets.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/shell/shell.hpp"

namespace {

using quorvel::shell::ShellConfig;

constexpr const char* kStartFailure = "error while running Quorvel";

ShellConfig configuration(bool automation) {
  ShellConfig config;
  config.identity = {"Quorvel", "0.1.0", "com.tallowmere.quorvel",
                     "Quorvel \u2014 open huge logs instantly, find the lines that matter"};
  config.window = {"main", "Quorvel \u2014 Tallowmere", 1180, 760, 920, 600, "/index.html"};
  config.assets = quorvel::shell::page_assets();
  config.commands = {"open_file",   "fetch_lines", "apply_view",
                     "export_view", "tail_start",  "tail_stop_cmd"};
  config.automation = automation;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option %s\nusage: quorvel [FILE]\n", kStartFailure,
                   argv[i]);
      return 2;
    }
  }

  std::string error;
  auto shell = quorvel::shell::create_shell(configuration(automation), error);
  if (!shell) {
    std::fprintf(stderr, "%s: %s\n", kStartFailure, error.c_str());
    return 1;
  }
  quorvel::app::AppState state(shell->events());
  const int status = shell->run([&state](std::string_view name, const quorvel::app::Json& args) {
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
