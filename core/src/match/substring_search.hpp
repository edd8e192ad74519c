// Literal byte-string search for plain, case-sensitive rules (rules.cpp), private to core:
// a vector filter on the needle's first and last byte, with the bytes between confirmed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::detail {

// Owns its needle; prepared once, then safe to use from any number of threads at once.
class SubstringSearcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  explicit SubstringSearcher(std::string_view needle) : needle_(needle) {}

  // The same answer as haystack.find(needle, from): the first start at or after `from`,
  // `from` itself for an empty needle (when from <= haystack.size()), else npos.
  std::size_t find(std::string_view haystack, std::size_t from = 0) const noexcept;

  enum class Kernel { kBest, kSse2, kPlain };  // the processor's best; or forced, for tests
  std::size_t find_with(Kernel kernel, std::string_view haystack, std::size_t from) const noexcept;

  const std::string& needle() const noexcept { return needle_; }

 private:
  std::string needle_;
};

}  // namespace quorvel::detail
