// The literal searcher of substring_search.hpp. For each candidate start it compares the
// needle's first byte and its last byte at once across a vector of starts; only starts where
// both agree are confirmed with memcmp. AVX2 where the processor has it, else SSE2 (always
// there on x86-64), else plain code.
#include "match/substring_search.hpp"
#include "base/cpu_features.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

namespace quorvel::detail {
namespace {

constexpr std::size_t npos = SubstringSearcher::npos;

// Every start in [i, last] of the needle nd (n >= 2 bytes) in h, one at a time.
std::size_t find_scalar(const char* h, std::size_t i, std::size_t last, const char* nd,
                        std::size_t n) noexcept {
  const char head = nd[0];
  const char tail = nd[n - 1];
  for (; i <= last; ++i) {
    if (h[i] == head && h[i + n - 1] == tail && std::memcmp(h + i + 1, nd + 1, n - 2) == 0) {
      return i;
    }
  }
  return npos;
}

#ifdef QUORVEL_X86
// The first of the candidate starts at + bit (for each set bit of mask) whose middle agrees.
inline std::size_t confirm(const char* h, std::size_t at, std::uint32_t mask, const char* nd,
                           std::size_t n) noexcept {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
    if (std::memcmp(h + i + 1, nd + 1, n - 2) == 0) return i;
  }
  return npos;
}

// Starts at, at+1, ... at+15 where both the first and the last byte of the needle agree, as
// bits of a mask. Reads h[at .. at+15] and h[at+n-1 .. at+n+14].
inline std::uint32_t candidates_sse2(const char* h, std::size_t at, std::size_t n, __m128i head,
                                     __m128i tail) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + n - 1));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
}

// Starts in [i, last], 16 at a time; the loads stay inside the haystack while i + 15 <= last.
// The starts left over are covered by one more vector that ends at `last` and ignores the
// starts it repeats.
std::size_t find_sse2(const char* h, std::size_t i, std::size_t last, const char* nd,
                      std::size_t n) noexcept {
  const std::size_t from = i;
  const __m128i head = _mm_set1_epi8(nd[0]);
  const __m128i tail = _mm_set1_epi8(nd[n - 1]);
  for (; i + 15 <= last; i += 16) {
    if (const std::uint32_t mask = candidates_sse2(h, i, n, head, tail); mask != 0) {
      if (const std::size_t hit = confirm(h, i, mask, nd, n); hit != npos) return hit;
    }
  }
  if (i > last) return npos;
  if (last - from < 15) return find_scalar(h, i, last, nd, n);
  const std::size_t at = last - 15;  // 1 <= i - at <= 15
  return confirm(h, at, candidates_sse2(h, at, n, head, tail) & (~0u << (i - at)), nd, n);
}

__attribute__((target("avx2"))) inline std::uint32_t candidates_avx2(const char* h, std::size_t at,
                                                                     std::size_t n, __m256i head,
                                                                     __m256i tail) noexcept {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + n - 1));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(a, head), _mm256_cmpeq_epi8(b, tail))));
}

// The same as find_sse2, 32 starts at a time; stretches shorter than one vector go to it.
__attribute__((target("avx2"))) std::size_t find_avx2(const char* h, std::size_t i,
                                                      std::size_t last, const char* nd,
                                                      std::size_t n) noexcept {
  const std::size_t from = i;
  if (last - from < 31) return find_sse2(h, i, last, nd, n);
  const __m256i head = _mm256_set1_epi8(nd[0]);
  const __m256i tail = _mm256_set1_epi8(nd[n - 1]);
  for (; i + 31 <= last; i += 32) {
    if (const std::uint32_t mask = candidates_avx2(h, i, n, head, tail); mask != 0) {
      if (const std::size_t hit = confirm(h, i, mask, nd, n); hit != npos) return hit;
    }
  }
  if (i > last) return npos;
  const std::size_t at = last - 31;  // 1 <= i - at <= 31
  return confirm(h, at, candidates_avx2(h, at, n, head, tail) & (~0u << (i - at)), nd, n);
}

#endif

}  // namespace

std::size_t SubstringSearcher::find(std::string_view haystack, std::size_t from) const noexcept {
  return find_with(Kernel::kBest, haystack, from);
}

std::size_t SubstringSearcher::find_with(Kernel kernel, std::string_view haystack,
                                         std::size_t from) const noexcept {
  const std::size_t n = needle_.size();
  if (from > haystack.size() || haystack.size() - from < n) return npos;
  if (n == 0) return from;
  const char* h = haystack.data();
  if (n == 1) {
    // The C library's memchr is already vectorised with its own run-time dispatch.
    const void* hit = std::memchr(h + from, needle_[0], haystack.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - h) : npos;
  }
  const std::size_t last = haystack.size() - n;  // the last start that fits
#ifdef QUORVEL_X86
  if (kernel == Kernel::kBest && has_avx2()) return find_avx2(h, from, last, needle_.data(), n);
  if (kernel != Kernel::kPlain) return find_sse2(h, from, last, needle_.data(), n);
#else
  (void)kernel;  // only plain code here
#endif
  return find_scalar(h, from, last, needle_.data(), n);
}

}  // namespace quorvel::detail
