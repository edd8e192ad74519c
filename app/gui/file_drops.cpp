// Drops of files onto the window (file_drops.hpp).
#include "file_drops.hpp"

#include <string>

#include "quorvel/app/path_json.hpp"
#include "quorvel/shell/channel.hpp"

namespace quorvel::shell {
namespace {

// Scans the drag's offered targets for text/uri-list. Interned atoms compare by identity, so equal
// pointers mean the same target. Both drag-motion and drag-drop use this test, so a drag that
// offers no file list gets FALSE from each handler and stays with WebKit.
bool offers_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

// Turns each path that dropped_paths finds in the list into its JSON form. A list of two file URIs
// becomes {"paths": [first, second]}; a list with no usable paths emits nothing.
void send_dropped_files(app::EventSink& events, std::string_view uri_list) {
  Json paths = Json::array();
  for (const std::string& path : dropped_paths(uri_list)) paths.push_back(app::path_to_json(path));
  if (!paths.empty()) events.emit(kFilesDroppedEvent, Json{{"paths", std::move(paths)}});
}

void connect_file_drops(WebKitWebView* view, app::EventSink* events) {
  // Accepting with a copy action and returning TRUE claims the drag for this handler.
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                  gpointer) -> gboolean {
                     if (!offers_files(context)) return FALSE;
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  guint time, gpointer) -> gboolean {
                     if (!offers_files(context)) return FALSE;
                     // Requesting the list as text/uri-list is what brings drag-data-received
                     // below, with the list in its selection data.
                     gtk_drag_get_data(widget, context,
                                       gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      view, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                     guint, guint time, gpointer sink) {
        if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) {
          return;  // data WebKit asked for
        }
        // The view's own class handler runs after this one for a run-last signal, so stopping the
        // emission keeps it from also receiving the list.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        const gint length = gtk_selection_data_get_length(data);
        const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
        // A failed transfer can report a length below one or no bytes; the list is then empty.
        const std::string list = length > 0 && bytes != nullptr ? std::string(bytes, length) : "";
        // The drop counts as successful only when a list arrived; FALSE for delete, because the
        // files are copied, not moved.
        gtk_drag_finish(context, !list.empty(), FALSE, time);
        // `sink` is the EventSink given to g_signal_connect as user data.
        send_dropped_files(*static_cast<app::EventSink*>(sink), list);
      }),
      events);
}

}  // namespace quorvel::shell
