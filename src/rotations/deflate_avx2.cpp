// deflate's elementwise step built for AVX2 (docs/rotations.md).
#include "rotations/subtract_scaled.hpp"

#include "common/cpu_dispatch.hpp"

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS
// Against the baseline build of the same loop (per-process minimum, median
// over 10 and 12 alternating processes, one BLAS thread, busy 2-core
// machine): deflate of 5,000 x 190, where a block stays in cache, took
// 0.67 and 0.64 ms against 0.78 and 0.75 ms (1.15x); the yardstick's
// deflate row 1.22 against 1.34 ms. At 20,000 x 190, bound by memory, no
// difference (4.6 and 4.8 ms both ways).
__attribute__((target("avx2"))) void subtract_scaled_avx2(const double* x, const double* w,
                                                          const double* a, arma::uword rows,
                                                          arma::uword p, double* out) {
  subtract_scaled_loop(x, w, a, rows, p, out);
}
#endif

}  // namespace lumo
