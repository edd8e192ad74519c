// The one way code off the toolkit's thread reaches it: a function queued on the main
// loop. Used by the window, its page link and the automation seam.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace quorvel::shell {

// Runs `fn` on the main loop (from any thread).
inline void on_main_loop(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvel::shell
