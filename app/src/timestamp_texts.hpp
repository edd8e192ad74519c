// Texts of the commands that need the file's timestamps (apply_view's time range,
// line_at_time, timeline), kept in one place so every command words them alike.
#pragma once

namespace quorvel::app {

inline constexpr const char* kNoTimestamps =
    "no timestamps detected in this file, so time ranges aren't available";

}  // namespace quorvel::app
