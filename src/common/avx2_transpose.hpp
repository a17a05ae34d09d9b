// The four-by-four register transpose shared by the AVX2 kernels.
#pragma once

#include "common/cpu_dispatch.hpp"

#if LUMO_HAVE_AVX2_KERNELS
#include <immintrin.h>

namespace lumo {

// Four rows of four values turned into four columns of four: afterwards
// r_i holds element i of each of the four rows.
__attribute__((target("avx2"))) inline void transpose4(__m256d& r0, __m256d& r1, __m256d& r2,
                                                       __m256d& r3) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace lumo
#endif
