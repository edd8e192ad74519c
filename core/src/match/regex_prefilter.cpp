// Deriving a regex's required literals with the engine's filtering analysis.
#include "match/regex_prefilter.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <vector>

namespace quorvel::detail {
namespace {

constexpr int kMinLiteralLength = 3;  // shorter pieces hit too often to save anything

}  // namespace

std::optional<CaselessLiteralSet> regex_prefilter(const re2::RE2& re) {
  re2::FilteredRE2 filter(kMinLiteralLength);
  int id = 0;
  if (filter.Add(re.pattern(), re.options(), &id) != re2::RE2::NoError) return std::nullopt;
  std::vector<std::string> literals;
  filter.Compile(&literals);
  // With no literal present the analysis must rule the expression out; otherwise some
  // match needs none of them and the filter would drop it.
  std::vector<int> unfiltered;
  filter.AllPotentials({}, &unfiltered);
  if (!unfiltered.empty() || literals.empty()) return std::nullopt;
  if (literals.size() > CaselessLiteralSet::kMaxLiterals) return std::nullopt;
  for (const std::string& literal : literals) {
    // The analysis lower-cases the literals; the set folds ASCII only, so anything else
    // would be compared wrongly.
    for (const char c : literal) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
  }
  return CaselessLiteralSet(std::move(literals));
}

}  // namespace quorvel::detail
