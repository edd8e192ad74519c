// Native file choosers and message boxes (dialogs.hpp).
#include "dialogs.hpp"

#include <memory>
#include <utility>

#include "quorvel/app/path_json.hpp"

namespace quorvel::shell {

// done always receives a success, and the chooser is modal to parent. Its value is null when
// nothing was chosen, the chosen path, or an array of paths when several may be picked.
void show_file_dialog(GtkWindow* parent, const DialogRequest& request,
                      std::function<void(CommandResult)> done) {
  const bool save = request.kind == DialogRequest::Kind::Save;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open",
      "_Cancel");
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
    // Overwrite confirmation and the suggested name apply only to a save dialog.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, request.confirm_overwrite);
    if (!request.default_name.empty()) {
      gtk_file_chooser_set_current_name(fc, request.default_name.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The C signal carries only a raw pointer, so done lives on the heap. The handler takes it into
  // a unique_ptr, which frees it once that response has been handled.
  auto* boxed = new std::function<void(CommandResult)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(CommandResult)>> finish(
                         static_cast<std::function<void(CommandResult)>*>(data));
                     Json path = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto* picked = GTK_FILE_CHOOSER(dialog);
                       // Whether several files may be picked is read back from the dialog itself,
                       // not from the request.
                       if (gtk_file_chooser_get_select_multiple(picked)) {
                         Json paths = Json::array();
                         GSList* files = gtk_file_chooser_get_filenames(picked);
                         for (GSList* f = files; f != nullptr; f = f->next) {
                           paths.push_back(app::path_to_json(static_cast<char*>(f->data)));
                         }
                         g_slist_free_full(files, g_free);
                         // An accepted dialog that returns no files leaves path null, the same as
                         // a refusal.
                         if (!paths.empty()) path = std::move(paths);
                       } else {
                         // The file name's own bytes, whatever their encoding.
                         char* file = gtk_file_chooser_get_filename(picked);
                         if (file != nullptr) path = app::path_to_json(file);
                         g_free(file);
                       }
                     }
                     (*finish)(CommandResult::success(std::move(path)));
                     // Drops the reference gtk_file_chooser_native_new returned, after done has
                     // run.
                     g_object_unref(dialog);
                   }),
                   boxed);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean show_alert(GtkWindow* parent, const std::string& product, WebKitScriptDialog* dialog) {
  // Only alerts are shown here; FALSE leaves every other kind of script dialog to WebKit.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* box =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), product.c_str());
  // The extra reference keeps the script dialog alive after this handler returns. The response
  // handler closes it and then releases that reference.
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

}  // namespace quorvel::shell
