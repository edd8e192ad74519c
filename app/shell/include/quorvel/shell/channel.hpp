// What the page may ask of the shell and how its requests are read: the message shape of
// a call, the dialog requests, and where a navigation may go. Toolkit-free, so every
// backend reads the page the same way; the GTK backend that applies it is in app/gui/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/app/commands.hpp"

namespace quorvel::shell {

using app::Json;

// The origin the page is served from; the only one that may call commands.
inline constexpr std::string_view kScheme = "quorvel";
inline constexpr std::string_view kOrigin = "quorvel://app";

// True when `uri` is a document of our own page (scheme and host exactly ours).
bool is_own_page(std::string_view uri);

// One call from the page: `{"name": NAME, "args": {...}}`, args optional.
struct PageCall {
  std::string name;
  Json args;  // an object unless the page sent something else; the dispatcher refuses that
};

// Reads a call from the JSON text the page posted; an error text when it is not one, or
// when it nests deeper than the session takes a request (json_text.hpp).
std::variant<PageCall, std::string> read_page_call(std::string_view json_text);

// Calls the shell answers itself instead of handing them to the command dispatcher.
inline constexpr std::string_view kDialogPrefix = "dialog:";            // native dialogs
inline constexpr std::string_view kAutomationPrefix = "automation:";    // test seam only
inline constexpr std::string_view kClipboardWrite = "clipboard:write";  // {text}: to the clipboard

// A name that is not registered is refused as the dispatcher refuses one
// (app::unknown_command_text).

// Runs `read`, which takes the arguments of the shell's own call `name` with the readers of
// quorvel/app/arguments.hpp. When one refuses them, the refusal names the call and the
// shape it takes, "invalid arguments for `NAME`: expected SHAPE"; none when they fit.
std::optional<std::string> read_call_args(std::string_view name, std::string_view shape,
                                          const std::function<void()>& read);

struct FileFilter {
  std::string name;                   // "Logs"
  std::vector<std::string> patterns;  // glob patterns: "*.log"; "*" for every file
};

// One file dialog as the shell will show it.
struct DialogRequest {
  enum class Kind { Open, Save } kind = Kind::Open;
  std::string title;
  std::vector<FileFilter> filters;  // in the order the page gave them
  std::string default_name;         // save only: the proposed file name
  bool confirm_overwrite = false;   // save only: ask before replacing a file
  // Open only: several files may be chosen, and the answer is an array of paths (or null).
  bool multiple = false;
};

// Reads `dialog:open` / `dialog:save` arguments: `{"filters": [{"name": "Logs",
// "extensions": ["log", "txt"]}], "default_name": "slice.log", "title": "...",
// "multiple": true}`, all optional. An extension "*" stands for every file.
std::variant<DialogRequest, std::string> read_dialog_request(std::string_view name,
                                                             const Json& args);

// The request as JSON, for the automation seam that answers dialogs in tests.
Json describe(const DialogRequest& request);

// The local files of a dropped text/uri-list (RFC 2483): one URI a line, `#` lines are
// comments; file: URIs with no host or "localhost", percent-escapes decoded to the path's
// bytes. Other schemes and hosts, and paths holding a NUL, are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// The event a drop sends the page, {paths: [path, ...]} in path_json's forms.
inline constexpr const char* kFilesDroppedEvent = "files-dropped";

// What becomes of a navigation the page (or a link in it) starts.
enum class Navigation {
  Load,          // our own page: go
  Refuse,        // stay where we are
  OpenExternal,  // hand the address to the system's default handler, stay here
};

// `new_window`: the link asks for a new window; `modified`: Ctrl or Shift was held.
Navigation decide_navigation(std::string_view uri, bool new_window, bool modified);

}  // namespace quorvel::shell
