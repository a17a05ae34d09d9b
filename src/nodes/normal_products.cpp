// The normal equations' products in a fixed order (see normal_products.hpp).
#include "nodes/normal_products.hpp"

#include <algorithm>

namespace lumo {

namespace {

// Units per pass over C: a block's columns of X and Y stay in cache while
// every tile of C takes them in.
constexpr arma::uword block_units = 128;

// Tiles of C of tile_rows x tile_cols entries, kept in registers over a
// block of units.
constexpr arma::uword tile_rows = 8, tile_cols = 4;

// One full tile: C(i0 .. i0+7, j0 .. j0+3) over units 0 .. len - 1 of X
// and Y (pointers at the block's first unit). Every index is within the
// matrices: the caller hands only whole tiles here.
inline void full_tile(arma::uword len, const double* __restrict X, arma::uword ldx,
                      const double* __restrict Y, arma::uword ldy, double* __restrict C,
                      arma::uword ldc) {
  double acc[tile_cols][tile_rows];
  for (arma::uword j = 0; j < tile_cols; ++j)
    for (arma::uword i = 0; i < tile_rows; ++i) acc[j][i] = C[j * ldc + i];
  for (arma::uword u = 0; u < len; ++u) {
    const double* x = X + u * ldx;
    const double* y = Y + u * ldy;
    for (arma::uword j = 0; j < tile_cols; ++j) {
      const double yj = y[j];
      for (arma::uword i = 0; i < tile_rows; ++i) acc[j][i] += x[i] * yj;
    }
  }
  for (arma::uword j = 0; j < tile_cols; ++j)
    for (arma::uword i = 0; i < tile_rows; ++i) C[j * ldc + i] = acc[j][i];
}

// A tile at the edge of C (rows x cols within its bounds), the same sums.
void edge_tile(arma::uword rows, arma::uword cols, arma::uword len, const double* X,
               arma::uword ldx, const double* Y, arma::uword ldy, double* C, arma::uword ldc) {
  for (arma::uword j = 0; j < cols; ++j)
    for (arma::uword i = 0; i < rows; ++i) {
      double s = C[j * ldc + i];
      for (arma::uword u = 0; u < len; ++u) s += X[u * ldx + i] * Y[u * ldy + j];
      C[j * ldc + i] = s;
    }
}

}  // namespace

void add_outer_products(arma::uword m, arma::uword n, arma::uword len, const double* X,
                        arma::uword ldx, const double* Y, arma::uword ldy, double* C,
                        arma::uword ldc, bool lower) {
  for (arma::uword u0 = 0; u0 < len; u0 += block_units) {
    const arma::uword ul = std::min(block_units, len - u0);
    const double* Xb = X + u0 * ldx;
    const double* Yb = Y + u0 * ldy;
    for (arma::uword j0 = 0; j0 < n; j0 += tile_cols) {
      const arma::uword cols = std::min(tile_cols, n - j0);
      // with `lower`, the tiles from the diagonal down
      for (arma::uword i0 = lower ? j0 : 0; i0 < m; i0 += tile_rows) {
        const arma::uword rows = std::min(tile_rows, m - i0);
        double* Ct = C + j0 * ldc + i0;
        if (rows == tile_rows && cols == tile_cols)
          full_tile(ul, Xb + i0, ldx, Yb + j0, ldy, Ct, ldc);
        else
          edge_tile(rows, cols, ul, Xb + i0, ldx, Yb + j0, ldy, Ct, ldc);
      }
    }
  }
}

void mirror_lower(arma::mat& C) {
  const arma::uword n = C.n_rows;
  // i < j < n = C.n_cols: both indices within the square matrix
  for (arma::uword j = 1; j < n; ++j)
    for (arma::uword i = 0; i < j; ++i) C.at(i, j) = C.at(j, i);
}

}  // namespace lumo
