// finite_stream_copy's AVX2 kernel: streaming stores (docs/errors-and-conversions.md).
#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"

#if LUMO_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include <cstdint>

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS
// The copy goes to memory without first reading the destination's lines
// into the cache, and does not push the source out of it. Where it is used,
// the fits' copy of the points, it pays, with the node weights' kernel
// (python bench/kernels.py --only node_positions: with and without
// LIBZELM_DISABLE_CPU_FEATURES=AVX2, per-process minimum, median over 10
// alternating processes a side, one BLAS thread, busy 2-core machine; two
// runs): node_positions of 5,000 units x 190 points, 6 dims, 2.63 and
// 2.65 ms against 3.80 and 5.30 ms; 20,000 units 14.55 and 18.65 against
// 25.45 and 28.13 ms. For the centroids and
// deflate's result, written block by block and read back soon, streaming
// stores were measured slower (centroid_product.hpp, deflate.cpp).
__attribute__((target("avx2"))) bool avx2::finite_stream_copy(const double* __restrict src,
                                                              double* __restrict dst,
                                                              std::size_t n) {
  std::size_t i = 0;
  bool head_finite = true;
  // one value at a time up to the first 32-byte boundary of dst
  for (; i < n && reinterpret_cast<std::uintptr_t>(dst + i) % 32 != 0; ++i) {
    dst[i] = src[i];
    head_finite &= avx2::finite_value(src[i]);
  }
  const __m256d zero = _mm256_setzero_pd();
  __m256d acc0 = zero, acc1 = zero;
  for (; i + 8 <= n; i += 8) {
    // i + 7 < n, and dst + i is 32-byte aligned
    const __m256d x0 = _mm256_loadu_pd(src + i), x1 = _mm256_loadu_pd(src + i + 4);
    _mm256_stream_pd(dst + i, x0);
    _mm256_stream_pd(dst + i + 4, x1);
    acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(x0, zero));
    acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(x1, zero));
  }
  _mm_sfence();  // the streamed stores are ordered before any later store
  bool tail_finite = true;
  for (; i < n; ++i) {
    dst[i] = src[i];
    tail_finite &= avx2::finite_value(src[i]);
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(acc0, acc1));
  const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return total == total && head_finite && tail_finite;
}
#endif

}  // namespace lumo
