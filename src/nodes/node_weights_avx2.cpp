// The AVX2 kernel of the node weights, eight units at a time (docs/node-positions.md).
#include "nodes/node_weighter.hpp"

#include "common/avx2_kernels.hpp"
#include "common/avx2_transpose.hpp"
#include "common/cpu_dispatch.hpp"

#if LUMO_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include <cstdint>

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS

namespace {

// How many groups of eight units ahead the line weights are prefetched.
constexpr arma::uword ahead = 2;

// Adds line-weight column k of eight units (lo: units 0-3, hi: 4-7) to
// the sums of its codes, with the operations and rounding of the unit by
// unit reading: x = factor * v, then sum += x for each of its codes (one
// product, no fused multiply-add). sums holds 8 values per code; the
// targets' codes are below n_codes (checked where the layout is made).
__attribute__((target("avx2"))) inline void add_column(const ColumnTarget& target,
                                                       __m256d lo, __m256d hi,
                                                       double* __restrict sums) {
  const __m256d a = _mm256_set1_pd(target.factor);
  const __m256d xlo = _mm256_mul_pd(a, lo), xhi = _mm256_mul_pd(a, hi);
  double* s1 = sums + 8 * target.first;
  _mm256_storeu_pd(s1, _mm256_add_pd(_mm256_loadu_pd(s1), xlo));
  _mm256_storeu_pd(s1 + 4, _mm256_add_pd(_mm256_loadu_pd(s1 + 4), xhi));
  if (target.second == target.first) return;  // a self-connection counts once
  double* s2 = sums + 8 * target.second;
  _mm256_storeu_pd(s2, _mm256_add_pd(_mm256_loadu_pd(s2), xlo));
  _mm256_storeu_pd(s2 + 4, _mm256_add_pd(_mm256_loadu_pd(s2 + 4), xhi));
}

// Columns k .. k + 3 (< columns) of eight rows: v[i] holds column k + i
// of units 0-3, v[4 + i] of units 4-7. The rows `ahead` groups on (at
// `next`: a caller's next units, or past the last, where a prefetch is a
// hint and reads nothing) are fetched meanwhile, one line of each row per
// eight columns.
__attribute__((target("avx2"))) inline void load_columns4(const double* rows,
                                                          arma::uword columns, arma::uword k,
                                                          std::uintptr_t next, __m256d* v) {
  if (k % 8 == 0)
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
      _mm_prefetch(reinterpret_cast<const char*>(next + (r * columns + k) * sizeof(double)),
                   _MM_HINT_T0);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) v[r] = _mm256_loadu_pd(rows + r * columns + k);
  transpose4(v[0], v[1], v[2], v[3]);
  transpose4(v[4], v[5], v[6], v[7]);
}

// Adds the columns of eight units' rows (row-major, `columns` values
// each) to their codes' sums, in column order.
__attribute__((target("avx2"))) void add_group(const double* rows, arma::uword columns,
                                                    const ColumnTarget* targets,
                                                    double* __restrict sums) {
  const arma::uword columns4 = columns - columns % 4;
  const std::uintptr_t next =
      reinterpret_cast<std::uintptr_t>(rows) + 8 * ahead * columns * sizeof(double);
  for (arma::uword k = 0; k < columns4; k += 4) {
    __m256d v[8];
    load_columns4(rows, columns, k, next, v);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) add_column(targets[k + i], v[i], v[4 + i], sums);
  }
  for (arma::uword k = columns4; k < columns; ++k) {  // the last columns % 4
    const double* p = rows + k;
    const __m256d lo = _mm256_set_pd(p[3 * columns], p[2 * columns], p[columns], p[0]);
    const __m256d hi =
        _mm256_set_pd(p[7 * columns], p[6 * columns], p[5 * columns], p[4 * columns]);
    add_column(targets[k], lo, hi, sums);
  }
}

}  // namespace

// Against the block-by-block plain path (python bench/kernels.py: with
// and without LIBZELM_DISABLE_CPU_FEATURES=AVX2, per-process minimum,
// median over 10 alternating processes a side, one BLAS thread, busy
// 2-core machine; two runs): node_weights_by_key of 5,000 x 400 2.01 and
// 2.00 ms against 2.99 and 3.35 ms; node_positions of 5,000 units,
// 20 codes, 190 point columns, 6 dims, with the points' streaming copy,
// 2.63 and 2.65 ms against 3.80 and 5.30 ms.
__attribute__((target("avx2"))) bool avx2::node_weights(const double* lines,
                                                        arma::uword columns,
                                                        arma::uword groups,
                                                        const ColumnTarget* targets,
                                                        arma::uword codes, double* sums,
                                                       double* weights_t) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d floor = _mm256_set1_pd(normalisation_floor);
  bool finite = true;
  for (arma::uword g = 0; g < groups; ++g) {
    // units 8g .. 8g + 7: rows of `columns` values from lines + 8g*columns
    const double* rows = lines + 8 * g * columns;
    for (arma::uword c = 0; c < 8 * codes; ++c) sums[c] = 0.0;
    add_group(rows, columns, targets, sums);
    // L1 norms over the codes in code order, at least normalisation_floor
    // (a NaN norm fails the comparison and stays the divisor), then the
    // division
    __m256d dlo = zero, dhi = zero;
    for (arma::uword c = 0; c < codes; ++c) {
      dlo = _mm256_add_pd(dlo, _mm256_andnot_pd(sign, _mm256_loadu_pd(sums + 8 * c)));
      dhi = _mm256_add_pd(dhi, _mm256_andnot_pd(sign, _mm256_loadu_pd(sums + 8 * c + 4)));
    }
    // Every line weight reaches some code's sum (times a factor, 0 * Inf
    // being NaN), so a non-finite value makes the norm NaN or Inf; so can
    // finite values that overflow, which a look at the rows tells apart.
    const __m256d dz = _mm256_add_pd(_mm256_mul_pd(dlo, zero), _mm256_mul_pd(dhi, zero));
    if (_mm256_movemask_pd(_mm256_cmp_pd(dz, dz, _CMP_UNORD_Q)) != 0)
      for (arma::uword i = 0; i < 8 * columns; ++i) finite &= avx2::finite_value(rows[i]);
    dlo = _mm256_blendv_pd(dlo, floor, _mm256_cmp_pd(dlo, floor, _CMP_LT_OQ));
    dhi = _mm256_blendv_pd(dhi, floor, _mm256_cmp_pd(dhi, floor, _CMP_LT_OQ));
    for (arma::uword c = 0; c < codes; ++c) {
      double* s = sums + 8 * c;
      _mm256_storeu_pd(s, _mm256_div_pd(_mm256_loadu_pd(s), dlo));
      _mm256_storeu_pd(s + 4, _mm256_div_pd(_mm256_loadu_pd(s + 4), dhi));
    }
    // unit u's weights are `codes` contiguous values of weights_t
    double* out = weights_t + 8 * g * codes;
    for (arma::uword u = 0; u < 8; ++u)
      for (arma::uword c = 0; c < codes; ++c) out[u * codes + c] = sums[8 * c + u];
  }
  return finite;
}

#endif

}  // namespace lumo
