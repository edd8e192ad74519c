// The user-facing text of an operating-system error code.
#pragma once

#include <string>

namespace quorvel {

// The system's message for `code`, then " (os error CODE)".
std::string system_error_text(int code);

}  // namespace quorvel
