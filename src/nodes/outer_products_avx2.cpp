// add_outer_products' AVX2 kernel: the plain path's operations, four
// entries of a tile per instruction (nodes/outer_products_kernel.hpp).
#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"
#include "nodes/outer_products_kernel.hpp"

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS
// Twice the plain path's entries per instruction. With the other kernels
// (python bench/kernels.py --only node_positions --processes 6: kernels on
// against off, one run, one BLAS thread, busy 2-core machine):
// node_positions 5,000 units x 20 codes, 190 dims 6.88 against 9.00 ms;
// directed_node_positions 5,000 x 400, 190 dims 6.02 against 12.25 ms.
__attribute__((target("avx2"))) void avx2::add_outer_products(
    arma::uword m, arma::uword n, arma::uword len, const double* X, arma::uword ldx,
    const double* Y, arma::uword ldy, double* C, arma::uword ldc, bool lower) {
  outer_products::add<4>(m, n, len, X, ldx, Y, ldy, C, ldc, lower);
}
#endif

}  // namespace lumo
