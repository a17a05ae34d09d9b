// The body of add_outer_products (nodes/normal_products.hpp), inlined into
// its plain path (normal_products.cpp) and its AVX2 path
// (outer_products_avx2.cpp): the same operations in the same order, so the
// same bytes, the AVX2 build only taking four entries of a tile per
// instruction.
#pragma once

#include <armadillo>

#include <algorithm>

namespace lumo {
namespace outer_products {

// Units per block: each entry sums a block's units on its own, from zero,
// then adds that sum to C, so a long sum's rounding grows with the number
// of blocks, not of units. Blocks start at unit 0 and at every multiple of
// 128 (chunk_units, nodes/node_weighter.hpp, is one), so chunks of whole
// blocks give the bytes of one pass.
constexpr arma::uword block_units = 128;

// Tiles of C of tile_rows x tile_cols entries, kept in registers over a
// block of units.
constexpr arma::uword tile_rows = 8, tile_cols = 4;

// One full tile: C(i0 .. i0+7, j0 .. j0+3) over units 0 .. len - 1 of X
// and Y (pointers at the block's first unit and the tile's first row and
// column). The caller hands only whole tiles here, within the matrices.
__attribute__((always_inline)) inline void full_tile(arma::uword len,
                                                     const double* __restrict X,
                                                     arma::uword ldx,
                                                     const double* __restrict Y,
                                                     arma::uword ldy, double* __restrict C,
                                                     arma::uword ldc) {
  double acc[tile_cols][tile_rows] = {};
  for (arma::uword u = 0; u < len; ++u) {
    const double* x = X + u * ldx;
    const double* y = Y + u * ldy;
    for (arma::uword j = 0; j < tile_cols; ++j) {
      const double yj = y[j];
      for (arma::uword i = 0; i < tile_rows; ++i) acc[j][i] += x[i] * yj;
    }
  }
  for (arma::uword j = 0; j < tile_cols; ++j)
    for (arma::uword i = 0; i < tile_rows; ++i) C[j * ldc + i] += acc[j][i];
}

// A tile at the edge of C (rows x cols within its bounds), the same sums.
__attribute__((always_inline)) inline void edge_tile(arma::uword rows, arma::uword cols,
                                                     arma::uword len, const double* X,
                                                     arma::uword ldx, const double* Y,
                                                     arma::uword ldy, double* C,
                                                     arma::uword ldc) {
  for (arma::uword j = 0; j < cols; ++j)
    for (arma::uword i = 0; i < rows; ++i) {
      double s = 0.0;
      for (arma::uword u = 0; u < len; ++u) s += X[u * ldx + i] * Y[u * ldy + j];
      C[j * ldc + i] += s;
    }
}

__attribute__((always_inline)) inline void add(arma::uword m, arma::uword n, arma::uword len,
                                               const double* X, arma::uword ldx,
                                               const double* Y, arma::uword ldy, double* C,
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

}  // namespace outer_products
}  // namespace lumo
