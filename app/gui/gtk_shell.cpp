// The GTK 3 + WebKitGTK backend of the window shell: the window, the page served from
// memory, the command channel, event delivery, dialogs, alerts and the link opener.
// The toolkit-free rules it applies are in app/shell/; the page's side is bridge.js.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "gui_assets.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/shell/channel.hpp"
#include "quorvel/shell/command_runner.hpp"
#include "quorvel/shell/event_batch.hpp"
#include "quorvel/shell/shell.hpp"

namespace quorvel::shell {
namespace {

constexpr const char* kHandlerName = "quorvel";   // window.webkit.messageHandlers.quorvel
constexpr std::size_t kMaxBatchBytes = 4u << 20;  // one delivery's JSON, so a flood still
                                                  // reaches the page in digestible pieces
constexpr const char* kNotOurPage = "refused: only the application's own page may call commands";

// Runs `fn` on the main loop (from any thread).
void on_main_loop(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A reply to one page call, answerable once, from the main loop only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Values travel as JSON text (one string copy across processes, parsed by the bridge);
  // errors as the bare text, which the bridge hands the page unchanged.
  void answer(const CommandResult& result) {
    if (result.ok()) {
      const std::string text = app::to_json_line(*result.value);
      JSCValue* value = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkShell;

// Where events for the page go: queued from any thread, delivered on the loop.
class PageEvents final : public app::EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    if (batch_.push(name, payload)) schedule();
    return batch_.open();
  }

  // Main loop only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() {
    view_ = nullptr;
    batch_.close();
  }

 private:
  void schedule() {
    on_main_loop([this] { deliver(); });
  }

  void deliver() {
    const std::string batch = batch_.take(kMaxBatchBytes);
    if (batch.empty() || view_ == nullptr) {
      if (batch_.delivered()) schedule();
      return;
    }
    // The batch is an argument, never part of the script's text: log lines are outside
    // input.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "batch", "s", batch.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "window.__quorvelDeliver && window.__quorvelDeliver(batch);", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);  // a page mid-reload drops its events
          auto* events = static_cast<PageEvents*>(self);
          if (events->batch_.delivered()) events->schedule();
        },
        this);
  }

  EventBatch batch_;
  WebKitWebView* view_ = nullptr;
};

// Test-only answers to file dialogs and a record of links handed to the system, reached
// through `automation:*` calls when the program runs with --automation.
class AutomationSeam {
 public:
  using Done = std::function<void(CommandResult)>;

  void add_dialog(const DialogRequest& request, Done done) {
    const int id = next_id_++;
    Json described = describe(request);
    described["id"] = id;
    dialogs_.emplace(id, std::make_pair(std::move(described), std::move(done)));
  }

  void open_link(const std::string& uri) { links_.push_back(uri); }

  CommandResult handle(std::string_view name, const Json& args) {
    if (name == "automation:dialogs") {
      Json list = Json::array();
      for (const auto& [id, entry] : dialogs_) list.push_back(entry.first);
      return CommandResult::success(std::move(list));
    }
    if (name == "automation:answer_dialog") {
      // The path as the real dialog would give it: its bytes, in their JSON form; an
      // array of them for a dialog that takes several.
      const Json none = nullptr;
      const Json& given = args.is_object() && args.contains("path") ? args["path"] : none;
      std::optional<Json> answer;
      if (given.is_null()) {
        answer = Json(nullptr);
      } else if (given.is_array()) {
        Json paths = Json::array();
        for (const Json& item : given) {
          if (auto path = app::path_from_json(item)) paths.push_back(app::path_to_json(*path));
        }
        if (paths.size() == given.size() && !paths.empty()) answer = std::move(paths);
      } else if (auto path = app::path_from_json(given)) {
        answer = app::path_to_json(*path);
      }
      if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer() ||
          !args.contains("path") || !answer) {
        return CommandResult::failure(
            "invalid arguments for `automation:answer_dialog`: expected {id, path}");
      }
      const auto it = dialogs_.find(args["id"].get<int>());
      if (it == dialogs_.end()) return CommandResult::failure("no such dialog");
      auto done = std::move(it->second.second);
      dialogs_.erase(it);
      done(CommandResult::success(std::move(*answer)));
      return CommandResult::success(nullptr);
    }
    if (name == "automation:opened_links") return CommandResult::success(links_);
    return CommandResult::failure(unknown_command_text(name));
  }

 private:
  int next_id_ = 1;
  std::map<int, std::pair<Json, Done>> dialogs_;
  Json links_ = Json::array();
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config)
      : config_(std::move(config)), events_(std::make_shared<PageEvents>()) {}

  std::shared_ptr<app::EventSink> events() override { return events_; }

  int run(CommandHandler handler) override {
    runner_ = std::make_unique<CommandRunner>(std::move(handler), config_.reads, config_.immediates,
                                              std::max(4u, std::thread::hardware_concurrency()),
                                              on_main_loop);
    GtkApplication* app =
        gtk_application_new(config_.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer self) {
                       static_cast<GtkShell*>(self)->open_window(a);
                     }),
                     this);
    prepare_view();
    char* argv0[] = {const_cast<char*>("quorvel"), nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, argv0);
    // The application and its window stay: the process ends right after this returns.
    return status;
  }

 private:
  void open_window(GtkApplication* app) {
    if (window_ != nullptr) return;
    const auto& w = config_.window;
    window_ = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_widget_set_name(window_, w.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    set_icon();
    // window.close() and WebDriver's "close window" end the program like the close button.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_widget_destroy(static_cast<GtkShell*>(self)->window_);
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShell*>(self)->events_->detach();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // The web view and its page load start before the application and its window, so the
  // web content processes launch while the toolkit is still setting up.
  void prepare_view() {
    const auto& w = config_.window;
    context_ = webkit_web_context_new_ephemeral();  // nothing persists between runs
    webkit_web_context_register_uri_scheme(
        context_, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<GtkShell*>(self)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(
          context_, "automation-started",
          G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
            static_cast<GtkShell*>(self)->automation_started(session);
          }),
          this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_bridge(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->on_call(value, reply);
                       return TRUE;
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "javascript-can-open-windows-automatically", FALSE,
                 "enable-developer-extras", config_.automation ? TRUE : FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
                 FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // The window cannot be made smaller than the page's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), w.min_width, w.min_height);

    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                    WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                       return static_cast<GtkShell*>(self)->decide(d, type);
                     }),
                     this);
    connect_file_drops();
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    if (!config_.automation) {
      // Under automation WebDriver reads and answers alerts itself.
      g_signal_connect(
          view_, "script-dialog",
          G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
            return static_cast<GtkShell*>(self)->alert(dialog);
          }),
          this);
    }
    events_->attach(view_);
    // Under automation the page waits for the driver's session, so that whatever the page
    // does at start-up (an error box, say) happens where the driver can see it.
    if (!config_.automation) load_page();
    g_object_ref_sink(view_);  // held until the window takes it
  }

  void set_icon() {
    const Asset* icon = find_asset(gui_assets(), "/icon.png");
    const auto png = icon ? expand(*icon) : std::nullopt;
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
      gtk_window_set_default_icon(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  void add_bridge(WebKitUserContentManager* content) {
    const Asset* bridge = find_asset(gui_assets(), "/bridge.js");
    const auto source = bridge ? expand(*bridge) : std::nullopt;
    if (!source) return;
    const std::string own = std::string(kOrigin) + "/*";
    const char* allow[] = {own.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // Serves an embedded file with the page's security policy; anything else is a 404.
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = (uri != nullptr && is_own_page(uri) && path != nullptr)
                             ? find_asset(config_.assets, path)
                             : nullptr;
    std::optional<std::string> body = asset ? expand(*asset) : std::nullopt;
    const bool found = body.has_value();
    if (!found) body = std::string("not found");
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
    const std::string type = found ? std::string(asset->content_type) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The header map replaces the response's own, so it carries the type as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // One message from the page. Commands go to the runner; the reply comes back here.
  void on_call(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_own_page(uri)) {
      pending->answer(CommandResult::failure(kNotOurPage));
      return;
    }
    char* text = jsc_value_to_json(value, 0);
    auto read = read_page_call(text != nullptr ? std::string_view(text) : std::string_view());
    g_free(text);
    if (auto* error = std::get_if<std::string>(&read)) {
      pending->answer(CommandResult::failure(*error));
      return;
    }
    auto call = std::get<PageCall>(std::move(read));
    const std::string_view name = call.name;

    if (name.starts_with(kDialogPrefix)) {
      auto request = read_dialog_request(name, call.args);
      if (auto* error = std::get_if<std::string>(&request)) {
        pending->answer(CommandResult::failure(*error));
        return;
      }
      show_dialog(std::get<DialogRequest>(request),
                  [pending](CommandResult result) { pending->answer(result); });
      return;
    }
    if (name == kClipboardWrite) {
      const Json& a = call.args;
      if (!a.is_object() || !a.contains("text") || !a["text"].is_string()) {
        pending->answer(CommandResult::failure(
            "invalid arguments for `clipboard:write`: expected {text: string}"));
        return;
      }
      const auto& copied = a["text"].get_ref<const std::string&>();
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.data(),
                             static_cast<gint>(std::min<std::size_t>(copied.size(), G_MAXINT)));
      pending->answer(CommandResult::success(nullptr));
      return;
    }
    if (config_.automation && name.starts_with(kAutomationPrefix)) {
      automation_call(std::move(call), pending);
      return;
    }
    if (std::find(config_.commands.begin(), config_.commands.end(), name) ==
        config_.commands.end()) {
      pending->answer(CommandResult::failure(unknown_command_text(name)));
      return;
    }
    runner_->call(std::move(call.name), std::move(call.args),
                  [pending](CommandResult result) { pending->answer(result); });
  }

  // Test seam: `automation:emit` sends events from a worker thread exactly as the tail
  // follower does; the others answer dialogs and list opened links on the loop.
  void automation_call(PageCall call, const std::shared_ptr<PendingReply>& pending) {
    if (call.name == "automation:emit") {
      const Json& a = call.args;
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string() ||
          !a.contains("payloads") || !a["payloads"].is_array()) {
        pending->answer(CommandResult::failure(
            "invalid arguments for `automation:emit`: expected {name, payloads}"));
        return;
      }
      std::thread([events = events_, a, pending]() mutable {
        const std::string event = a["name"].get<std::string>();
        for (const Json& payload : a["payloads"]) events->emit(event, payload);
        on_main_loop(
            [pending = std::move(pending)] { pending->answer(CommandResult::success(nullptr)); });
      }).detach();
      return;
    }
    if (call.name == "automation:clipboard") {
      // Our own clipboard answers at once, without waiting on another program.
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      Json value = text != nullptr ? Json(std::string(text)) : Json(nullptr);
      g_free(text);
      pending->answer(CommandResult::success(std::move(value)));
      return;
    }
    if (call.name == "automation:drop") {
      // What a drop's text/uri-list goes through once the toolkit has delivered it.
      if (!call.args.is_object() || !call.args.contains("uris") || !call.args["uris"].is_string()) {
        pending->answer(CommandResult::failure(
            "invalid arguments for `automation:drop`: expected {uris: string}"));
        return;
      }
      files_dropped(call.args["uris"].get<std::string>());
      pending->answer(CommandResult::success(nullptr));
      return;
    }
    if (call.name == "automation:window") {
      pending->answer(CommandResult::success(describe_window()));
      return;
    }
    pending->answer(seam_.handle(call.name, call.args));
  }

  // A file dropped from the desktop: the page is told its path and opens it as "Open
  // log…" would. Drags that carry no files (text within the page) stay WebKit's own; those
  // that do never reach it, which would otherwise navigate to the file.
  static bool offers_files(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
  }

  void connect_file_drops() {
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) -> gboolean {
                       if (!offers_files(context)) return FALSE;
                       gdk_drag_status(context, GDK_ACTION_COPY, time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    guint time, gpointer) -> gboolean {
                       if (!offers_files(context)) return FALSE;
                       gtk_drag_get_data(widget, context,
                                         gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(
        view_, "drag-data-received",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                       GtkSelectionData* data, guint, guint time, gpointer self) {
          if (gtk_selection_data_get_target(data) !=
              gdk_atom_intern_static_string("text/uri-list")) {
            return;  // data WebKit asked for
          }
          g_signal_stop_emission_by_name(widget, "drag-data-received");
          const gint length = gtk_selection_data_get_length(data);
          const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
          const std::string list = length > 0 && bytes != nullptr ? std::string(bytes, length) : "";
          gtk_drag_finish(context, !list.empty(), FALSE, time);
          static_cast<GtkShell*>(self)->files_dropped(list);
        }),
        this);
  }

  void files_dropped(std::string_view uri_list) {
    Json paths = Json::array();
    for (const std::string& path : dropped_paths(uri_list))
      paths.push_back(app::path_to_json(path));
    if (!paths.empty()) events_->emit(kFilesDroppedEvent, Json{{"paths", std::move(paths)}});
  }

  // The window as the toolkit holds it: what WebDriver cannot see.
  Json describe_window() const {
    int width = 0, height = 0, min_width = 0, min_height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    gtk_widget_get_size_request(GTK_WIDGET(view_), &min_width, &min_height);
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return Json{{"label", gtk_widget_get_name(window_)},
                {"title", title != nullptr ? title : ""},
                {"width", width},
                {"height", height},
                {"min_width", min_width},
                {"min_height", min_height},
                {"resizable", gtk_window_get_resizable(GTK_WINDOW(window_)) != FALSE},
                {"has_icon", gtk_window_get_icon(GTK_WINDOW(window_)) != nullptr},
                {"program_class", g_get_prgname()}};
  }

  void show_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) {
    if (config_.automation) {
      seam_.add_dialog(request, std::move(done));
      return;
    }
    const bool save = request.kind == DialogRequest::Kind::Save;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), GTK_WINDOW(window_),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, request.confirm_overwrite);
      if (!request.default_name.empty()) {
        gtk_file_chooser_set_current_name(fc, request.default_name.c_str());
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* boxed = new std::function<void(CommandResult)>(std::move(done));
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(CommandResult)>> finish(
                           static_cast<std::function<void(CommandResult)>*>(data));
                       Json path = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         auto* picked = GTK_FILE_CHOOSER(dialog);
                         if (gtk_file_chooser_get_select_multiple(picked)) {
                           Json paths = Json::array();
                           GSList* files = gtk_file_chooser_get_filenames(picked);
                           for (GSList* f = files; f != nullptr; f = f->next) {
                             paths.push_back(app::path_to_json(static_cast<char*>(f->data)));
                           }
                           g_slist_free_full(files, g_free);
                           if (!paths.empty()) path = std::move(paths);
                         } else {
                           // The file name's own bytes, whatever their encoding.
                           char* file = gtk_file_chooser_get_filename(picked);
                           if (file != nullptr) path = app::path_to_json(file);
                           g_free(file);
                         }
                       }
                       (*finish)(CommandResult::success(std::move(path)));
                       g_object_unref(dialog);
                     }),
                     boxed);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // The page's alert() as a native message box; other script dialogs keep WebKit's own.
  gboolean alert(WebKitScriptDialog* dialog) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                               GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), config_.identity.product.c_str());
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                       webkit_script_dialog_close(script_dialog);
                       webkit_script_dialog_unref(script_dialog);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
  }

  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Never a download: only what the view can show.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool modified = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                          webkit_navigation_action_is_user_gesture(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    switch (decide_navigation(uri != nullptr ? uri : "", new_window, modified)) {
      case Navigation::Load:
        webkit_policy_decision_use(decision);
        break;
      case Navigation::Refuse:
        webkit_policy_decision_ignore(decision);
        break;
      case Navigation::OpenExternal:
        webkit_policy_decision_ignore(decision);
        open_external(uri);
        break;
    }
    return TRUE;
  }

  void open_external(const std::string& uri) {
    if (config_.automation) {
      seam_.open_link(uri);
      return;
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri.c_str(), GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "quorvel: cannot open %s: %s\n", uri.c_str(), error->message);
      g_error_free(error);
    }
  }

  void load_page() {
    const std::string entry = std::string(kOrigin) + config_.window.entry;
    webkit_web_view_load_uri(view_, entry.c_str());
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.identity.product.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(config_.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver drives the one window there is.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       auto* self = static_cast<GtkShell*>(data);
                       if (webkit_web_view_get_uri(self->view_) == nullptr) self->load_page();
                       return self->view_;
                     }),
                     this);
  }

  ShellConfig config_;
  std::shared_ptr<PageEvents> events_;
  std::unique_ptr<CommandRunner> runner_;  // made by run()
  AutomationSeam seam_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> create_shell(ShellConfig config, std::string& error) {
  // Before the toolkit starts, so the window's class matches the .desktop file.
  g_set_prgname(config.identity.identifier.c_str());
  g_set_application_name(config.identity.product.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    error = display != nullptr && *display != '\0'
                ? "cannot open display " + std::string(display)
                : std::string("cannot open a display: DISPLAY is not set");
    return nullptr;
  }
  return std::make_unique<GtkShell>(std::move(config));
}

}  // namespace quorvel::shell
