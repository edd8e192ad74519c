// The caseless literal-set search: for each literal, a vector compare of its first and
// last byte (with bit 0x20 forced, which folds ASCII letters and lets some other bytes
// through) marks candidates, and each candidate is then checked exactly.
#include "match/literal_set_search.hpp"
#include "base/cpu_features.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only on x86 builds, where find can take the AVX2 path; elsewhere it always searches one
// position at a time.
#define QUORVEL_X86 1
#endif

namespace quorvel::detail {
namespace {

// Setting bit 0x20 maps 'A'-'Z' onto 'a'-'z', so both cases pass, while '@' (0x40) becomes '`'
// (0x60) and is rejected.
bool is_letter(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

}  // namespace

CaselessLiteralSet::CaselessLiteralSet(std::vector<std::string> literals)
    : literals_(std::move(literals)) {
  for (std::string& literal : literals_) {
    for (char& c : literal) {
      // Only letters are lowered, so matches_at can compare folded haystack bytes directly and
      // other bytes must match exactly.
      if (is_letter(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
    }
    // The vector loop reads up to longest_ - 1 bytes past each 32-byte block, so it uses this to
    // stop in time.
    longest_ = std::max(longest_, literal.size());
  }
}

bool CaselessLiteralSet::matches_at(const char* p, std::size_t room) const {
  for (const std::string& literal : literals_) {
    // A literal longer than the bytes left cannot start here, and skipping it keeps reads inside
    // the buffer.
    if (literal.size() > room) continue;
    std::size_t i = 0;
    for (; i < literal.size(); ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      const char folded = is_letter(c) ? static_cast<char>(c | 0x20) : static_cast<char>(c);
      if (folded != literal[i]) break;
    }
    if (i == literal.size()) return true;
  }
  return false;
}

std::size_t CaselessLiteralSet::find_slowly(Bytes haystack, std::size_t from) const {
  for (std::size_t i = from; i < haystack.size(); ++i) {
    if (matches_at(haystack.data() + i, haystack.size() - i)) return i;
  }
  return npos;
}

#ifdef QUORVEL_X86
namespace {

struct VectorLiteral {
  __m256i first, last;
  std::size_t last_offset;
};

__attribute__((target("avx2"))) std::size_t find_avx2(const std::vector<std::string>& literals,
                                                      std::size_t longest, const char* data,
                                                      std::size_t size, std::size_t from,
                                                      const CaselessLiteralSet& set) {
  // This fixed array relies on the set holding at most kMaxLiterals literals.
  VectorLiteral vectors[CaselessLiteralSet::kMaxLiterals];
  const std::size_t count = literals.size();
  for (std::size_t k = 0; k < count; ++k) {
    // The literals are already lowered, so OR-ing 0x20 changes only non-letters, folding them the
    // same way as the haystack.
    vectors[k] = {_mm256_set1_epi8(static_cast<char>(literals[k].front() | 0x20)),
                  _mm256_set1_epi8(static_cast<char>(literals[k].back() | 0x20)),
                  literals[k].size() - 1};
  }
  const __m256i fold = _mm256_set1_epi8(0x20);
  std::size_t i = from;
  // Every load of a literal's last byte stays inside the haystack.
  for (; i + 32 + longest - 1 <= size; i += 32) {
    const __m256i head =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)), fold);
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < count; ++k) {
      // A block byte is a candidate only when it matches the first byte and the byte last_offset
      // further on matches the last.
      const __m256i tail = _mm256_or_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + vectors[k].last_offset)),
          fold);
      mask |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
          _mm256_cmpeq_epi8(head, vectors[k].first), _mm256_cmpeq_epi8(tail, vectors[k].last))));
    }
    while (mask) {
      // The lowest set bit is the earliest candidate, and earlier blocks had none, so the first
      // confirmed one is the answer.
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (set.matches_at(data + at, size - at)) return at;
      mask &= mask - 1;
    }
  }
  // The tail the loop could not cover, up to 31 + longest bytes, is checked one position at a
  // time.
  return set.find_slowly(Bytes(data, size), i);
}

}  // namespace
#endif

std::size_t CaselessLiteralSet::find(Bytes haystack, std::size_t from) const {
  if (from >= haystack.size() || literals_.empty()) return npos;
#ifdef QUORVEL_X86
  if (has_avx2()) {
    return find_avx2(literals_, longest_, haystack.data(), haystack.size(), from, *this);
  }
#endif
  return find_slowly(haystack, from);
}

}  // namespace quorvel::detail
