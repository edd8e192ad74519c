// The window shell as the rest of the program sees it: what it is configured with and
// what it offers, independent of the toolkit. The GTK + WebKitGTK backend is in app/gui/;
// the toolkit-free parts of the page channel are in channel.hpp and event_batch.hpp.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/commands.hpp"
#include "quorvel/app/events.hpp"
#include "quorvel/shell/assets.hpp"

namespace quorvel::shell {

using app::CommandResult;
using app::Json;

// Who the program is; fixed at build time.
struct Identity {
  std::string product;      // shown by the desktop
  std::string version;      // major.minor.patch
  std::string identifier;   // reverse-DNS application identifier, names the .desktop file
  std::string description;  // one line for the package and the desktop
};

// The one window; sizes are logical pixels of its content.
struct WindowConfig {
  std::string label;  // how the program names the window; not shown
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string entry;  // asset path the window opens on, e.g. "/index.html"
};

struct ShellConfig {
  Identity identity;
  WindowConfig window;
  std::span<const Asset> assets;            // the page, served from memory
  std::span<const unsigned char> icon_png;  // window icon
  std::vector<std::string> commands;        // the names the page may call; others are refused
  std::vector<std::string> reads;           // of those, the ones that only read the state (see
                                            // command_runner.hpp): they run beside the others
  std::vector<std::string> immediates;      // and the ones that act at once (stop): they run
                                            // on the loop, ahead of everything else
  bool automation = false;  // test-only: WebDriver may drive the window; dialogs are scripted
};

// Runs one command body; called on a worker thread, never on the window's loop.
using CommandHandler = std::function<CommandResult(std::string_view name, const Json& args)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Where background work sends events for the page; valid from creation, callable from
  // any thread, for the life of the process.
  virtual std::shared_ptr<app::EventSink> events() = 0;

  // Opens the window and runs the event loop until the window is closed. Returns the
  // process exit status. Commands may still be running on workers when it returns.
  virtual int run(CommandHandler handler) = 0;
};

// Creates the platform's shell (implemented by the backend linked in). On failure (no
// display, say) returns nothing and sets `error` to the reason.
std::unique_ptr<Shell> create_shell(ShellConfig config, std::string& error);

}  // namespace quorvel::shell
