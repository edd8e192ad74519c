// Operating-system error texts, in the one form every failed file operation reports.
#include "quorvel/core/base/system_error.hpp"

#include <system_error>

namespace quorvel {

std::string system_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorvel
