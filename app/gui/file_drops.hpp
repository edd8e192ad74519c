// Files dragged from the desktop onto the window: the page is told their paths
// (`files-dropped`) and opens them as "Open log…" would. The list's parsing is
// toolkit-free, in app/shell/channel.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "quorvel/app/events.hpp"

namespace quorvel::shell {

// Takes the drops of files onto `view`, sending each list to `events`. Drags that carry
// no files (text within the page) stay WebKit's own; those that do never reach it, which
// would otherwise navigate to the file. `events` must outlive the view.
void connect_file_drops(WebKitWebView* view, app::EventSink* events);

// What a drop's text/uri-list goes through once the toolkit has delivered it.
void send_dropped_files(app::EventSink& events, std::string_view uri_list);

}  // namespace quorvel::shell
