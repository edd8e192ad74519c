// Logs in the layouts real programs write (logcat, syslog, Apache, log4j, Python, klog...),
// each line with the level a reader of the log gives it, for measuring how well levels are
// read. Messages carry traps: level words inside them (ERROR_INVALID_FUNCTION, SYSTEM_INFO,
// "no errors", "warning:"), and lines outside the layout (stack traces, banners).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::loggen {

// The level a line states, in the order the viewer ranks them.
enum class Label : std::uint8_t { None, Debug, Info, Warning, Error };

std::string_view label_name(Label label);  // "none", "debug", "info", "warning", "error"

// The layouts write_labelled knows, by name.
std::span<const std::string_view> labelled_layouts();

// Appends `lines` lines of `layout` (one of labelled_layouts(); each ended by a line feed)
// to `text` and their labels to `labels`; the same seed gives the same lines. False, with
// nothing written, for a layout it does not know.
bool write_labelled(std::string_view layout, std::uint64_t seed, std::size_t lines,
                    std::string& text, std::vector<Label>& labels);

}  // namespace quorvel::loggen
