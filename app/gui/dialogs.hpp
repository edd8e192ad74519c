// The native dialogs the page asks for: file choosers and the message box behind the
// page's alert(). What a dialog request may hold is checked in app/shell/channel.hpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "quorvel/shell/channel.hpp"
#include "quorvel/shell/shell.hpp"

namespace quorvel::shell {

// Shows an open or save chooser over `parent`; `done` gets the picked path in its JSON
// form (an array of them for a dialog that takes several), or null when cancelled.
void show_file_dialog(GtkWindow* parent, const DialogRequest& request,
                      std::function<void(CommandResult)> done);

// Shows the page's alert() as a native message box titled `product`. Returns FALSE for
// the other script dialogs, which keep WebKit's own.
gboolean show_alert(GtkWindow* parent, const std::string& product, WebKitScriptDialog* dialog);

}  // namespace quorvel::shell
