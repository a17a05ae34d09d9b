#include "common/transpose_copy.hpp"

#include "common/avx2_transpose.hpp"
#include "common/vector_clones.hpp"

#include <cstdint>

namespace lumo {

namespace {

// Eight source rows are read at a time, so that every write fills eight
// contiguous destination elements; the columns are taken in tiles so that
// a short, wide source (a result with few columns and many rows) fills one
// cache-resident piece of the destination completely before moving on.
// The finite check rides along: x * 0 is 0 for finite x and NaN
// otherwise, and a NaN survives every sum; eight separate sums keep it off
// the copy's critical path.
template <bool check>
LUMO_VECTOR_CLONES bool copy_rows8(const double* __restrict src, double* __restrict dst, std::size_t rows,
                std::size_t cols) {
  constexpr std::size_t tile = 256;
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
  for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
    const std::size_t j1 = (cols - j0 < tile) ? cols : j0 + tile;
    std::size_t i = 0;
    for (; i + 8 <= rows; i += 8) {
      const double* s = src + i * cols;
      for (std::size_t j = j0; j < j1; ++j) {
        // i + 7 < rows and j < cols: every index lies inside both buffers
        const double x0 = s[j], x1 = s[cols + j], x2 = s[2 * cols + j], x3 = s[3 * cols + j];
        const double x4 = s[4 * cols + j], x5 = s[5 * cols + j], x6 = s[6 * cols + j],
                     x7 = s[7 * cols + j];
        double* d = dst + j * rows + i;
        d[0] = x0; d[1] = x1; d[2] = x2; d[3] = x3;
        d[4] = x4; d[5] = x5; d[6] = x6; d[7] = x7;
        if constexpr (check) {
          a0 += x0 * 0; a1 += x1 * 0; a2 += x2 * 0; a3 += x3 * 0;
          a4 += x4 * 0; a5 += x5 * 0; a6 += x6 * 0; a7 += x7 * 0;
        }
      }
    }
    if (i < rows)  // the last rows % 8 rows, written contiguously per column
      for (std::size_t j = j0; j < j1; ++j) {
        double* d = dst + j * rows;
        for (std::size_t r = i; r < rows; ++r) {
          const double x = src[r * cols + j];
          d[r] = x;
          if constexpr (check) a0 += x * 0;
        }
      }
  }
  const double total = ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
  return total == total;
}

// The same finite test on a straight copy, in blocks, so that a non-finite
// value stops the reading early when there is nothing to copy.
template <bool copy>
LUMO_VECTOR_CLONES bool copy_block(const double* __restrict src, double* __restrict dst,
                                   std::size_t n) {
  // four groups of four sums: with AVX2, four independent vector sums
  double a[4][4] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
#pragma GCC unroll 4
    for (std::size_t g = 0; g < 4; ++g) {
      // i + 4g + 3 < n: inside both buffers
      const double* s = src + i + 4 * g;
      const double x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3];
      if constexpr (copy) {
        double* d = dst + i + 4 * g;
        d[0] = x0; d[1] = x1; d[2] = x2; d[3] = x3;
      }
      a[g][0] += x0 * 0; a[g][1] += x1 * 0; a[g][2] += x2 * 0; a[g][3] += x3 * 0;
    }
  }
  for (; i < n; ++i) {
    if constexpr (copy) dst[i] = src[i];
    a[0][0] += src[i] * 0;
  }
  double total = 0;
  for (std::size_t g = 0; g < 4; ++g) total += (a[g][0] + a[g][1]) + (a[g][2] + a[g][3]);
  return total == total;
}

#if LUMO_HAVE_AVX2_KERNELS
// copy_rows8 with AVX2: eight rows by four columns at a time, each four by
// four square turned in registers, so that every load and store moves four
// values; the same column tiles. The last rows % 8 rows and cols % 4
// columns are copied one value at a time. Called only where the processor
// has AVX2, with rows >= 8.
template <bool check>
__attribute__((target("avx2"))) bool copy_rows_avx2(const double* __restrict src,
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
          if constexpr (check) tail_finite &= x - x == 0;
        }
    }
    for (std::size_t j = j0; j < j1; ++j)  // the last rows % 8 rows
      for (std::size_t r = rows8; r < rows; ++r) {
        const double x = src[r * cols + j];
        dst[j * rows + r] = x;
        if constexpr (check) tail_finite &= x - x == 0;
      }
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(acc0, acc1));
  const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return total == total && tail_finite;
}

// copy_block<true> with streaming stores: the copy goes to memory without
// first reading the destination's lines into the cache, and does not push
// the source out of it. Called only where the processor has AVX2.
__attribute__((target("avx2"))) bool stream_block(const double* __restrict src,
                                                  double* __restrict dst, std::size_t n) {
  std::size_t i = 0;
  bool head_finite = true;
  // one value at a time up to the first 32-byte boundary of dst
  for (; i < n && reinterpret_cast<std::uintptr_t>(dst + i) % 32 != 0; ++i) {
    dst[i] = src[i];
    head_finite &= src[i] - src[i] == 0;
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
    tail_finite &= src[i] - src[i] == 0;
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(acc0, acc1));
  const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return total == total && head_finite && tail_finite;
}
#endif

}  // namespace

bool finite_copy(const double* src, double* dst, std::size_t n) {
  if (dst != nullptr) return copy_block<true>(src, dst, n);
  constexpr std::size_t block = 4096;
  for (std::size_t i = 0; i < n; i += block)
    if (!copy_block<false>(src + i, nullptr, n - i < block ? n - i : block)) return false;
  return true;
}

bool finite_stream_copy(const double* src, double* dst, std::size_t n) {
#if LUMO_HAVE_AVX2_KERNELS
  if (use_avx2()) return stream_block(src, dst, n);
#endif
  return copy_block<true>(src, dst, n);
}

bool transpose_copy(const double* src, double* dst, std::size_t rows, std::size_t cols,
                    bool check_finite) {
  if (rows == 0 || cols == 0) return true;
#if LUMO_HAVE_AVX2_KERNELS
  if (rows >= 8 && use_avx2())
    return check_finite ? copy_rows_avx2<true>(src, dst, rows, cols)
                        : copy_rows_avx2<false>(src, dst, rows, cols);
#endif
  return check_finite ? copy_rows8<true>(src, dst, rows, cols)
                      : copy_rows8<false>(src, dst, rows, cols);
}

}  // namespace lumo
