// The normal equations' products in a fixed order (see outer_products.hpp).
#include "nodes/outer_products.hpp"

#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"
#include "nodes/outer_products_kernel.hpp"

namespace lumo {

void add_outer_products(arma::uword m, arma::uword n, arma::uword len, const double* X,
                        arma::uword ldx, const double* Y, arma::uword ldy, double* C,
                        arma::uword ldc, bool lower) {
#if LUMO_HAVE_AVX2_KERNELS
  if (use_avx2()) return avx2::add_outer_products(m, n, len, X, ldx, Y, ldy, C, ldc, lower);
#endif
  outer_products::add<2>(m, n, len, X, ldx, Y, ldy, C, ldc, lower);
}

void mirror_lower(arma::mat& C) {
  const arma::uword n = C.n_rows;
  // i < j < n = C.n_cols: both indices within the square matrix
  for (arma::uword j = 1; j < n; ++j)
    for (arma::uword i = 0; i < j; ++i) C.at(i, j) = C.at(j, i);
}

}  // namespace lumo
