// deflate's elementwise step built for AVX2 (docs/rotations.md).
#include "rotations/subtract_scaled.hpp"

#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS
// Against the baseline build of the same loop, with the transposing copy's
// kernel (python bench/kernels.py --only deflate: with and without
// LIBZELM_DISABLE_CPU_FEATURES=AVX2, per-process minimum, median over 10
// alternating processes a side, one BLAS thread, busy 2-core machine; two
// runs): deflate of 5,000 x 190, where a block stays in cache, 1.81 and
// 1.86 ms against 1.89 and 1.90 ms; at 20,000 x 190, bound by memory, no
// difference (10.8 and 10.9 ms both ways).
__attribute__((target("avx2"))) void avx2::subtract_scaled(const double* x, const double* w,
                                                           const double* a, arma::uword rows,
                                                           arma::uword p, double* out) {
  subtract_scaled_loop(x, w, a, rows, p, out);
}
#endif

}  // namespace lumo
