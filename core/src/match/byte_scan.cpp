// Line-feed search and counting kernels. The processor's best variant is picked once,
// at first use: AVX2 where present, else SSE2 (always there on x86-64), else plain code.
#include "quorvel/core/match/byte_scan.hpp"
#include "base/cpu_features.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

namespace quorvel::byte_scan {
namespace {

// Counts the bytes one at a time; the vector kernels also use it for the tail shorter than one
// vector.
std::size_t count_scalar(const char* p, const char* end) noexcept {
  std::size_t n = 0;
  for (; p < end; ++p) n += (*p == '\n');
  return n;
}

#ifdef QUORVEL_X86
// Byte-wise counters are summed with SAD every 255 vectors, before any of them can wrap.
__attribute__((target("avx2"))) std::size_t count_avx2(const char* p, const char* end) noexcept {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::size_t total = 0;
  while (end - p >= 32) {
    // Example: 10,000 bytes give 312 whole vectors, so the first round takes 255 and the second
    // 57.
    std::size_t vectors = static_cast<std::size_t>(end - p) / 32;
    if (vectors > 255) vectors = 255;
    __m256i acc = _mm256_setzero_si256();
    for (std::size_t i = 0; i < vectors; ++i, p += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      // A matching byte compares to 0xFF, which is -1, so subtracting it adds one to that byte's
      // lane.
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(v, lf));
    }
    // SAD against zero adds each group of eight byte counters into one 64-bit lane, leaving four
    // partial sums.
    __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    total +=
        static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return total + count_scalar(p, end);
}

std::size_t count_sse2(const char* p, const char* end) noexcept {
  const __m128i lf = _mm_set1_epi8('\n');
  std::size_t total = 0;
  while (end - p >= 16) {
    // Same scheme with 16-byte vectors; after each round the two 64-bit sums are added, the upper
    // one moved down by the unpack.
    std::size_t vectors = static_cast<std::size_t>(end - p) / 16;
    if (vectors > 255) vectors = 255;
    __m128i acc = _mm_setzero_si128();
    for (std::size_t i = 0; i < vectors; ++i, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
    }
    __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums) +
                                      _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return total + count_scalar(p, end);
}

__attribute__((target("avx2"))) const char* nth_avx2(const char* p, const char* end,
                                                     std::size_t n) noexcept {
  const __m256i lf = _mm256_set1_epi8('\n');
  while (end - p >= 32) {
    // Bit i of the mask is set where byte i of this 32-byte block is a line feed.
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf)));
    auto here = static_cast<std::size_t>(__builtin_popcount(mask));
    // The nth line feed lies in this block: clear the n-1 lowest set bits and take the lowest
    // left. Example: mask 0b10110 and n = 2 leave 0b10100, so ctz is 2 and p + 3 is returned.
    if (here >= n) {
      while (--n > 0) mask &= mask - 1;
      return p + __builtin_ctz(mask) + 1;
    }
    n -= here;
    p += 32;
  }
  for (; p < end; ++p) {
    if (*p == '\n' && --n == 0) return p + 1;
  }
  // Fewer than n line feeds in the range: the result is end.
  return end;
}

#endif

const char* nth_generic(const char* p, const char* end, std::size_t n) noexcept {
  while (p < end) {
    // memchr jumps from one line feed straight to the next.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (!lf) return end;
    p = lf + 1;
    if (--n == 0) return p;
  }
  return end;
}

}  // namespace

const char* find_byte(const char* begin, const char* end, char byte) noexcept {
  // The C library's memchr is already vectorised with its own run-time dispatch.
  const void* hit = std::memchr(begin, byte, end - begin);
  return hit ? static_cast<const char*>(hit) : end;
}

std::size_t count_newlines(const char* begin, const char* end) noexcept {
#ifdef QUORVEL_X86
  // There is no scalar fallback on x86: without AVX2 the SSE2 kernel runs.
  return detail::has_avx2() ? count_avx2(begin, end) : count_sse2(begin, end);
#else
  return count_scalar(begin, end);
#endif
}

// Returns the byte just past the nth line feed; SSE2 has no kernel of its own here, so it shares
// the memchr loop.
const char* after_nth_newline(const char* begin, const char* end, std::size_t n) noexcept {
#ifdef QUORVEL_X86
  if (detail::has_avx2()) return nth_avx2(begin, end, n);
#endif
  return nth_generic(begin, end, n);
}

}  // namespace quorvel::byte_scan
