// transpose_copy's AVX2 kernel (docs/errors-and-conversions.md).
#include "common/avx2_kernels.hpp"
#include "common/avx2_transpose.hpp"
#include "common/cpu_dispatch.hpp"

#include <cstdint>

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS

namespace {

// Against the plain copy_rows8 (python bench/kernels.py: with and without
// LIBZELM_DISABLE_CPU_FEATURES=AVX2, per-process minimum, median over 10
// alternating processes a side, one BLAS thread; two runs): on deflate
// alone, whose blocks it turns, 1.00-1.03x at 5,000 x 190 and 1.07-1.09x
// at 20,000 x 190; it also turns the node weigher's blocks and the
// conversions' inputs, part of the node rows' 1.13-1.49x with the kernels.
// Eight rows by four columns at a time, each four by four square turned
// in registers, so that every load and store moves four values; the
// columns in tiles of 256, as the plain path. The last rows % 8 rows and
// cols % 4 columns are copied one value at a time.
template <bool check>
__attribute__((target("avx2"))) bool copy_rows(const double* __restrict src,
                                               double* __restrict dst, std::size_t rows,
                                               std::size_t cols) {
  constexpr std::size_t tile = 256;
  const std::size_t rows8 = rows - rows % 8;
  const __m256d zero = _mm256_setzero_pd();
  __m256d acc0 = zero, acc1 = zero;
  bool tail_finite = true;
  for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
    const std::size_t j1 = (cols - j0 < tile) ? cols : j0 + tile;
    const std::size_t j4 = j0 + (j1 - j0) / 4 * 4;
    for (std::size_t i = 0; i < rows8; i += 8) {
      // the next eight rows are fetched while these are turned: one line
      // of each per eight columns. Past the last row (a caller's next
      // block, or nothing) a prefetch is only a hint: nothing is read.
      const std::uintptr_t next =
          reinterpret_cast<std::uintptr_t>(src) + (i + 8) * cols * sizeof(double);
      for (std::size_t j = j0; j < j4; j += 4) {
        if ((j - j0) % 8 == 0)
          for (std::size_t r = 0; r < 8; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(next + (r * cols + j) * sizeof(double)),
                         _MM_HINT_T0);
        // rows i .. i + 7 < rows and columns j .. j + 3 < cols
        for (std::size_t h = 0; h < 8; h += 4) {
          const double* r = src + (i + h) * cols + j;
          __m256d r0 = _mm256_loadu_pd(r), r1 = _mm256_loadu_pd(r + cols),
                  r2 = _mm256_loadu_pd(r + 2 * cols), r3 = _mm256_loadu_pd(r + 3 * cols);
          if constexpr (check) {
            acc0 = _mm256_add_pd(acc0, _mm256_add_pd(_mm256_mul_pd(r0, zero),
                                                     _mm256_mul_pd(r1, zero)));
            acc1 = _mm256_add_pd(acc1, _mm256_add_pd(_mm256_mul_pd(r2, zero),
                                                     _mm256_mul_pd(r3, zero)));
          }
          transpose4(r0, r1, r2, r3);  // r_k: column j + k of rows i + h .. i + h + 3
          double* d = dst + j * rows + i + h;
          _mm256_storeu_pd(d, r0);
          _mm256_storeu_pd(d + rows, r1);
          _mm256_storeu_pd(d + 2 * rows, r2);
          _mm256_storeu_pd(d + 3 * rows, r3);
        }
      }
      for (std::size_t j = j4; j < j1; ++j)  // the tile's last columns
        for (std::size_t r = i; r < i + 8; ++r) {
          const double x = src[r * cols + j];
          dst[j * rows + r] = x;
          if constexpr (check) tail_finite &= avx2::finite_value(x);
        }
    }
    for (std::size_t j = j0; j < j1; ++j)  // the last rows % 8 rows
      for (std::size_t r = rows8; r < rows; ++r) {
        const double x = src[r * cols + j];
        dst[j * rows + r] = x;
        if constexpr (check) tail_finite &= avx2::finite_value(x);
      }
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(acc0, acc1));
  const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return total == total && tail_finite;
}

}  // namespace

bool avx2::transpose_copy(const double* src, double* dst, std::size_t rows,
                          std::size_t cols, bool check_finite) {
  return check_finite ? copy_rows<true>(src, dst, rows, cols)
                      : copy_rows<false>(src, dst, rows, cols);
}

#endif

}  // namespace lumo
