// Copies into and out of the core, finite test included (docs/errors-and-conversions.md).
#include "common/transpose_copy.hpp"

#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"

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
bool copy_rows8(const double* __restrict src, double* __restrict dst, std::size_t rows,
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
// An AVX2 build of it, chosen at run time, was measured and removed: the
// node_positions, deflate and node_weights_by_key rows of python
// bench/kernels.py moved by no more than 2% with it.
template <bool copy>
bool copy_block(const double* __restrict src, double* __restrict dst, std::size_t n) {
  // four groups of four sums, independent of one another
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
  if (use_avx2()) return avx2::finite_stream_copy(src, dst, n);
#endif
  return copy_block<true>(src, dst, n);
}

bool transpose_copy(const double* src, double* dst, std::size_t rows, std::size_t cols,
                    bool check_finite) {
  if (rows == 0 || cols == 0) return true;
#if LUMO_HAVE_AVX2_KERNELS
  if (rows >= 8 && use_avx2()) return avx2::transpose_copy(src, dst, rows, cols, check_finite);
#endif
  return check_finite ? copy_rows8<true>(src, dst, rows, cols)
                      : copy_rows8<false>(src, dst, rows, cols);
}

}  // namespace lumo
