// What the processor offers beyond the x86-64 baseline, asked once, for the kernels that
// pick their vector width at run time (byte_scan.cpp, substring_search.cpp,
// literal_set_search.cpp).
#pragma once

namespace quorvel::detail {

#if defined(__x86_64__) || defined(__i386__)
inline bool has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace quorvel::detail
