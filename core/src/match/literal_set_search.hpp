// Searching a buffer for the earliest occurrence of any of a few literals, ignoring ASCII
// case: the prefilter that lets regular expressions skip text that cannot match (see
// regex_prefilter.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quorvel/core/base/types.hpp"

namespace quorvel::detail {

class CaselessLiteralSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMaxLiterals = 8;  // beyond this one pass costs too much

  // Non-empty ASCII literals, at most kMaxLiterals of them.
  explicit CaselessLiteralSet(std::vector<std::string> literals);

  // Offset of the earliest place at or after `from` where one of the literals starts, its
  // ASCII letters compared without case; npos when there is none.
  std::size_t find(Bytes haystack, std::size_t from) const;

  // The same, one position at a time: the reference the vector search is tested against.
  std::size_t find_slowly(Bytes haystack, std::size_t from) const;

  // True when one of the literals starts at p, with `room` bytes readable from p.
  bool matches_at(const char* p, std::size_t room) const;

 private:
  std::vector<std::string> literals_;  // ASCII letters lower-cased
  std::size_t longest_ = 0;
};

}  // namespace quorvel::detail
