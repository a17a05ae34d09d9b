// add_outer_products' AVX2 kernel: the plain path's operations, four
// entries of a tile per instruction (nodes/outer_products_kernel.hpp).
#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"
#include "nodes/outer_products_kernel.hpp"

namespace lumo {

#if LUMO_HAVE_AVX2_KERNELS
__attribute__((target("avx2"))) void avx2::add_outer_products(
    arma::uword m, arma::uword n, arma::uword len, const double* X, arma::uword ldx,
    const double* Y, arma::uword ldy, double* C, arma::uword ldc, bool lower) {
  outer_products::add<4>(m, n, len, X, ldx, Y, ldy, C, ldc, lower);
}
#endif

}  // namespace lumo
