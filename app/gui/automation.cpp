// The window's test seam (automation.hpp).
#include "automation.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <thread>

#include "file_drops.hpp"
#include "main_loop.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"

namespace quorvel::shell {

// Ids start at 1 and only go up, so an answered dialog's id is never given again. The description
// carries its id, which lets automation:dialogs list the key that automation:answer_dialog needs.
// `done` waits in dialogs_ until that answer arrives.
void AutomationSeam::add_dialog(const DialogRequest& request, Done done) {
  const int id = next_id_++;
  Json described = describe(request);
  described["id"] = id;
  dialogs_.emplace(id, std::make_pair(std::move(described), std::move(done)));
}

// Calls that need the toolkit, a thread of their own, or a reply sent later are handled here.
// Every other name goes to handle, and its result answers at once.
void AutomationSeam::call(PageCall call, const std::shared_ptr<PendingReply>& pending) {
  if (call.name == "automation:emit") {
    // Sends events from a worker thread exactly as the tail follower does.
    std::string event;
    Json payloads;
    if (auto refusal = read_call_args(call.name, "{name, payloads}", [&] {
          event = app::string_arg(call.args, "name");
          payloads = app::array_arg(call.args, "payloads");
        })) {
      pending->answer(CommandResult::failure(*refusal));
      return;
    }
    // The thread holds its own copies of events_, the event name, the payloads and pending, so it
    // can outlive this call. The reply is sent only after every payload has been emitted, and is
    // handed back to the main loop.
    std::thread([events = events_, event = std::move(event), payloads = std::move(payloads),
                 pending]() mutable {
      for (const Json& payload : payloads) events->emit(event, payload);
      on_main_loop(
          [pending = std::move(pending)] { pending->answer(CommandResult::success(nullptr)); });
    }).detach();
    return;
  }
  if (call.name == "automation:clipboard") {
    // Our own clipboard answers at once, without waiting on another program.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // The clipboard's text is copied into the reply and then released with g_free; a clipboard
    // with no text answers null.
    Json value = text != nullptr ? Json(std::string(text)) : Json(nullptr);
    g_free(text);
    pending->answer(CommandResult::success(std::move(value)));
    return;
  }
  if (call.name == "automation:drop") {
    std::string uris;
    if (auto refusal = read_call_args(call.name, "{uris: string}",
                                      [&] { uris = app::string_arg(call.args, "uris"); })) {
      pending->answer(CommandResult::failure(*refusal));
      return;
    }
    send_dropped_files(*events_, uris);
    // The drop is answered as soon as send_dropped_files returns.
    pending->answer(CommandResult::success(nullptr));
    return;
  }
  if (call.name == "automation:window") {
    pending->answer(CommandResult::success(describe_window_()));
    return;
  }
  pending->answer(handle(call.name, call.args));
}

// These calls have no side work and answer at once. A name not listed here fails as an unknown
// command.
CommandResult AutomationSeam::handle(std::string_view name, const Json& args) {
  if (name == "automation:dialogs") {
    Json list = Json::array();
    for (const auto& [id, entry] : dialogs_) list.push_back(entry.first);
    return CommandResult::success(std::move(list));
  }
  if (name == "automation:answer_dialog") {
    // The path as the real dialog would give it: its bytes, in their JSON form; an
    // array of them for a dialog that takes several.
    const Json none = nullptr;
    // `none` gives the reference something to bind to when "path" is missing, so the argument is
    // never copied.
    const Json& given = args.is_object() && args.contains("path") ? args["path"] : none;
    std::optional<Json> answer;
    // A null path answers the dialog as the real chooser does when it is not accepted.
    if (given.is_null()) {
      answer = Json(nullptr);
    } else if (given.is_array()) {
      Json paths = Json::array();
      for (const Json& item : given) {
        if (auto path = app::path_from_json(item)) paths.push_back(app::path_to_json(*path));
      }
      // An array counts only if it is non-empty and every item converts. If one of three items
      // fails, paths holds 2 against 3, answer stays empty, and the call fails.
      if (paths.size() == given.size() && !paths.empty()) answer = std::move(paths);
    } else if (auto path = app::path_from_json(given)) {
      answer = app::path_to_json(*path);
    }
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer() ||
        !args.contains("path") || !answer) {
      return CommandResult::failure(app::invalid_arguments_text(name, "expected {id, path}"));
    }
    const auto it = dialogs_.find(args["id"].get<int>());
    if (it == dialogs_.end()) return CommandResult::failure("no such dialog");
    // The entry is erased before done runs, so a second answer to the same id finds nothing and
    // fails with "no such dialog".
    auto done = std::move(it->second.second);
    dialogs_.erase(it);
    done(CommandResult::success(std::move(*answer)));
    return CommandResult::success(nullptr);
  }
  // Returns the whole record of links so far; this code never clears it.
  if (name == "automation:opened_links") return CommandResult::success(links_);
  return CommandResult::failure(app::unknown_command_text(name));
}

}  // namespace quorvel::shell
