// The products that form the node fits' normal equations, W^T W and
// W^T points, summed on the calling thread in one fixed order.
#pragma once

#include <armadillo>

namespace lumo {

// C(0:m, 0:n) += the sum over u = 0 .. len - 1 of X(:, u) Y(:, u)^T, with X
// m x len (leading dimension ldx), Y n x len (ldy) and C m x n (ldc), all
// column-major. Every entry is summed in one fixed order, a product then
// an addition per unit, block of 128 units by block
// (nodes/outer_products_kernel.hpp): the same bytes at any BLAS thread
// count, for chunks of whole blocks, and for identical rows of X
// identical entries. With `lower`,
// only the entries with i >= j are formed (C square: W^T W; see
// mirror_lower).
//
// Why not BLAS: OpenBLAS's threaded gemm gives other last bits at other
// thread counts (45 codes x 256 units: 9e-14 between 1 and 2 threads),
// and the systems are small (codes x codes, codes x dims), so the fits'
// bytes would depend on the machine's core count.
void add_outer_products(arma::uword m, arma::uword n, arma::uword len, const double* X,
                        arma::uword ldx, const double* Y, arma::uword ldy, double* C,
                        arma::uword ldc, bool lower);

// The upper triangle of the square C set from its lower triangle.
void mirror_lower(arma::mat& C);

}  // namespace lumo
