// The GTK 3 + WebKitGTK backend of the window shell: the window, the web view showing the
// page served from memory, and the way in of the page's calls. Replies and events are
// page_link.hpp, dialogs dialogs.hpp, drops file_drops.hpp, the test seam automation.hpp;
// the toolkit-free rules they apply are in app/shell/, the page's side is bridge.js.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "automation.hpp"
#include "dialogs.hpp"
#include "file_drops.hpp"
#include "gui_assets.hpp"
#include "main_loop.hpp"
#include "page_link.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/shell/channel.hpp"
#include "quorvel/shell/command_runner.hpp"
#include "quorvel/shell/shell.hpp"

namespace quorvel::shell {
namespace {

// The signal detail in "script-message-with-reply-received::quorvel" below must name the same
// handler, or calls never arrive.
constexpr const char* kHandlerName = "quorvel";  // window.webkit.messageHandlers.quorvel
// Sent back when a call arrives while the view shows a page outside the application's own origin.
constexpr const char* kNotOurPage = "refused: only the application's own page may call commands";

// Every callback gets `this` as user data, so the shell must outlive the main loop, which run()
// blocks on. Both the toolkit's callbacks and on_main_loop run on the main thread.
class GtkShell final : public Shell {
 public:
  // The members are built in declaration order, so events_ already exists when seam_ takes it.
  // describe_window reads window_, which stays null until open_window runs.
  explicit GtkShell(ShellConfig config)
      : config_(std::move(config)),
        events_(std::make_shared<PageEvents>()),
        seam_(events_, [this] { return describe_window(); }) {}

  std::shared_ptr<app::EventSink> events() override { return events_; }

  // The worker count is at least 4: hardware_concurrency() gives 0 when unknown, which becomes 4,
  // and 16 cores give 16. Results come back to the main thread through on_main_loop.
  int run(CommandHandler handler) override {
    runner_ = std::make_unique<CommandRunner>(std::move(handler), config_.reads, config_.immediates,
                                              std::max(4u, std::thread::hardware_concurrency()),
                                              on_main_loop);
    GtkApplication* app =
        gtk_application_new(config_.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    // The activate signal can fire more than once; open_window keeps the first window.
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer self) {
                       static_cast<GtkShell*>(self)->open_window(a);
                     }),
                     this);
    // The view must exist before activate fires, because open_window adds view_ to the window and
    // connects to it.
    prepare_view();
    // Only the program name is passed, so GApplication never sees the real command line's files or
    // options.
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
    // The label serves as both the widget name and the role; describe_window reports it back from
    // the widget name.
    gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    set_icon();
    // window.close() and WebDriver's "close window" end the program like the close button.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_widget_destroy(static_cast<GtkShell*>(self)->window_);
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       // Detaching clears the view that PageEvents delivers to and closes its
                       // batch, so events emitted after the window is gone never reach a destroyed
                       // view.
                       static_cast<GtkShell*>(self)->events_->detach();
                     }),
                     this);
    // The window takes its own reference; view_ keeps the one sunk at the end of prepare_view.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // The web view and its page load start before the application and its window, so the
  // web content processes launch while the toolkit is still setting up.
  void prepare_view() {
    const auto& w = config_.window;
    context_ = webkit_web_context_new_ephemeral();  // nothing persists between runs
    // Every request for kScheme on this context goes to serve(). It is registered before the view
    // is made, so the first load already finds it.
    webkit_web_context_register_uri_scheme(
        context_, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<GtkShell*>(self)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // WebKit then treats the scheme's pages as it treats https ones.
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
    // A handler with replies: each postMessage from the page waits for the
    // WebKitScriptMessageReply that on_call keeps and answers.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->on_call(value, reply);
                       // TRUE tells WebKit the reply is taken. It may be answered later, because
                       // PendingReply holds its own reference.
                       return TRUE;
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    // Scripts cannot open windows, developer tools exist only under automation, file URLs get no
    // extra reach, and swipe gestures cannot move through history.
    g_object_set(settings, "javascript-can-open-windows-automatically", FALSE,
                 "enable-developer-extras", config_.automation ? TRUE : FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
                 FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

    // The context, content manager and automation flag are construction properties, so the view is
    // made with g_object_new rather than a simpler constructor.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references, so these are dropped here.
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
    // Connected after decide-policy, so dropped files reach the page as an event instead of as a
    // navigation.
    connect_file_drops(view_, events_.get());
    // No new views are made, whether for window.open or for a link meant for a new window. Such
    // links still pass through decide() as new-window actions first.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    if (!config_.automation) {
      // Under automation WebDriver reads and answers alerts itself.
      g_signal_connect(
          view_, "script-dialog",
          G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            // show_alert returns FALSE for every dialog except alert(), which leaves WebKit's
            // default handling in place.
            return show_alert(GTK_WINDOW(shell->window_), shell->config_.identity.product, dialog);
          }),
          this);
    }
    // Attached before the page loads, so events emitted from the start are queued for this view.
    events_->attach(view_);
    // Under automation the page waits for the driver's session, so that whatever the page
    // does at start-up (an error box, say) happens where the driver can see it.
    if (!config_.automation) load_page();
    // Sinking also keeps the view alive if activate never fires. This reference is never dropped.
    g_object_ref_sink(view_);  // held until the window takes it
  }

  // Decodes the embedded PNG. A missing asset, a failed expand or undecodable data leave the
  // window without an icon, which describe_window reports as has_icon false. The image also
  // becomes the default icon for windows made later.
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
      // A loader whose write failed is still closed before its last reference goes; the result of
      // closing it is not needed.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Without the bridge asset no script is injected, and the page has no way to call. The allow
  // list limits injection to URLs under kOrigin, in the top frame only. It runs at document start,
  // before any of the page's own scripts.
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
    // Only requests from the application's own page are answered, and then only from
    // config_.assets, the page's table, not from gui_assets(). Anything else gets the 404 path.
    const Asset* asset = (uri != nullptr && is_own_page(uri) && path != nullptr)
                             ? find_asset(config_.assets, path)
                             : nullptr;
    std::optional<std::string> body = asset ? expand(*asset) : std::nullopt;
    const bool found = body.has_value();
    // A missing asset or a failed expand both become a plain-text 404 with this body.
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
    // PendingReply references the reply and its JS context, so any branch below can answer, now or
    // later. Its shared_ptr copies travel inside the callbacks that answer it.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const char* uri = webkit_web_view_get_uri(view_);
    // Checked against the view's current URI before the message is even read, so a foreign page
    // can never reach a command.
    if (uri == nullptr || !is_own_page(uri)) {
      pending->answer(CommandResult::failure(kNotOurPage));
      return;
    }
    char* text = jsc_value_to_json(value, 0);
    // When the value cannot become JSON text, an empty text goes to read_page_call instead.
    auto read = read_page_call(text != nullptr ? std::string_view(text) : std::string_view());
    g_free(text);
    if (auto* error = std::get_if<std::string>(&read)) {
      pending->answer(CommandResult::failure(*error));
      return;
    }
    auto call = std::get<PageCall>(std::move(read));
    const std::string_view name = call.name;

    // The checks run in this order: dialogs, clipboard, automation, then the command list. The
    // first three need no entry in config_.commands.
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
      std::string copied;
      // read_call_args runs the lambda and returns the refusal text when the arguments do not fit
      // {text: string}.
      if (auto refusal = read_call_args(name, "{text: string}",
                                        [&] { copied = app::string_arg(call.args, "text"); })) {
        pending->answer(CommandResult::failure(*refusal));
        return;
      }
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.data(),
                             static_cast<gint>(std::min<std::size_t>(copied.size(), G_MAXINT)));
      pending->answer(CommandResult::success(nullptr));
      return;
    }
    // Without automation, a name with this prefix falls through to the command list and is refused
    // unless it appears there.
    if (config_.automation && name.starts_with(kAutomationPrefix)) {
      seam_.call(std::move(call), pending);
      return;
    }
    if (std::find(config_.commands.begin(), config_.commands.end(), name) ==
        config_.commands.end()) {
      pending->answer(CommandResult::failure(app::unknown_command_text(name)));
      return;
    }
    // The runner decides, from the reads and immediates lists, how each command runs. Its result
    // reaches this lambda through on_main_loop.
    runner_->call(std::move(call.name), std::move(call.args),
                  [pending](CommandResult result) { pending->answer(result); });
  }

  // The window as the toolkit holds it: what WebDriver cannot see.
  Json describe_window() const {
    int width = 0, height = 0, min_width = 0, min_height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // The minimum size is the size request that prepare_view sets on the view, since that request
    // is what bounds the window.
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
    // Under automation the request is queued in the seam, where the test answers it, and no
    // chooser appears.
    if (config_.automation) {
      seam_.add_dialog(request, std::move(done));
      return;
    }
    show_file_dialog(GTK_WINDOW(window_), request, std::move(done));
  }

  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Ignoring a response whose MIME type the view cannot show prevents a download. Supported
    // types return FALSE, leaving the decision to WebKit's default.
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
    // Ctrl or Shift counts only on a user gesture; a script-made navigation with those keys held
    // counts as unmodified.
    const bool modified = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                          webkit_navigation_action_is_user_gesture(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A request with no URI reaches decide_navigation as the empty string.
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
    // Each case has already used or ignored the decision, so every navigation decision returns
    // TRUE.
    return TRUE;
  }

  void open_external(const std::string& uri) {
    if (config_.automation) {
      // Tests see the link in the seam instead of having it opened on the desktop.
      seam_.open_link(uri);
      return;
    }
    GError* error = nullptr;
    // The desktop's default handler opens the URI. A failure is printed to stderr only, and the
    // page is not told.
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri.c_str(), GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "quorvel: cannot open %s: %s\n", uri.c_str(), error->message);
      g_error_free(error);
    }
  }

  void load_page() {
    // The entry path is appended to the origin: with "/index.html" the view loads kOrigin followed
    // by "/index.html".
    const std::string entry = std::string(kOrigin) + config_.window.entry;
    webkit_web_view_load_uri(view_, entry.c_str());
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.identity.product.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parses the version string: "2.5.1" gives 2, 5 and 1, and "2.5" gives 2, 5 and 0, because
    // fields sscanf cannot read stay 0.
    std::sscanf(config_.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver drives the one window there is.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       auto* self = static_cast<GtkShell*>(data);
                       // Under automation prepare_view skips the load, so the first
                       // create-web-view starts it. Later requests return the same view without
                       // reloading.
                       if (webkit_web_view_get_uri(self->view_) == nullptr) self->load_page();
                       return self->view_;
                     }),
                     this);
  }

  ShellConfig config_;
  std::shared_ptr<PageEvents> events_;
  std::unique_ptr<CommandRunner> runner_;  // made by run()
  AutomationSeam seam_;
  // Null until open_window runs on the first activate.
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Made in prepare_view; the shell's sunk reference is its own.
  WebKitWebView* view_ = nullptr;
};

}  // namespace

// Returns null and fills `error` when GTK cannot start; the shell is created only when a display
// opened.
std::unique_ptr<Shell> create_shell(ShellConfig config, std::string& error) {
  // Before the toolkit starts, so the window's class matches the .desktop file.
  g_set_prgname(config.identity.identifier.c_str());
  g_set_application_name(config.identity.product.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // DISPLAY only shapes the error text: with DISPLAY set to ":1" it reads "cannot open display
    // :1".
    const char* display = std::getenv("DISPLAY");
    error = display != nullptr && *display != '\0'
                ? "cannot open display " + std::string(display)
                : std::string("cannot open a display: DISPLAY is not set");
    return nullptr;
  }
  return std::make_unique<GtkShell>(std::move(config));
}

}  // namespace quorvel::shell
