// The shell's own embedded files (the bridge script, the window icon), generated at build
// time next to the page's table; the table type is in app/shell/.../assets.hpp.
#pragma once

#include <span>

#include "quorvel/shell/assets.hpp"

namespace quorvel::shell {

std::span<const Asset> gui_assets();  // "/bridge.js", "/icon.png"

}  // namespace quorvel::shell
