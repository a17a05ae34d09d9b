// The body of add_outer_products (nodes/normal_products.hpp), inlined into
// its plain path (normal_products.cpp) and its AVX2 path
// (outer_products_avx2.cpp): the same operations in the same order, so the
// same bytes, the AVX2 build only taking four entries of a tile per
// instruction.
#pragma once

#include <armadillo>

#include <algorithm>
#include <cstring>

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

// Inlined everywhere: the warning about passing vectors between functions
// built with and without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four doubles, one instruction each under AVX2 and two under SSE2: the
// same elementwise products and sums either way.
typedef double quad __attribute__((vector_size(32)));

__attribute__((always_inline)) inline quad load_quad(const double* p) {
  quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void add_quad(double* p, quad v) {
  quad c;
  std::memcpy(&c, p, sizeof c);
  c += v;
  std::memcpy(p, &c, sizeof c);
}

// One full tile: C(i0 .. i0+7, j0 .. j0+3) over units 0 .. len - 1 of X
// and Y (pointers at the block's first unit and the tile's first row and
// column), its 32 sums in eight registers. The caller hands only whole
// tiles here, within the matrices.
__attribute__((always_inline)) inline void full_tile(arma::uword len, const double* X,
                                                     arma::uword ldx, const double* Y,
                                                     arma::uword ldy, double* C,
                                                     arma::uword ldc) {
  static_assert(tile_rows == 8 && tile_cols == 4, "the registers below hold 8 x 4 sums");
  quad s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
  for (arma::uword u = 0; u < len; ++u) {
    const double* x = X + u * ldx;
    const double* y = Y + u * ldy;
    const quad x0 = load_quad(x), x1 = load_quad(x + 4);
    const quad y0 = {y[0], y[0], y[0], y[0]}, y1 = {y[1], y[1], y[1], y[1]};
    const quad y2 = {y[2], y[2], y[2], y[2]}, y3 = {y[3], y[3], y[3], y[3]};
    s00 += x0 * y0;
    s01 += x1 * y0;
    s10 += x0 * y1;
    s11 += x1 * y1;
    s20 += x0 * y2;
    s21 += x1 * y2;
    s30 += x0 * y3;
    s31 += x1 * y3;
  }
  add_quad(C, s00);
  add_quad(C + 4, s01);
  add_quad(C + ldc, s10);
  add_quad(C + ldc + 4, s11);
  add_quad(C + 2 * ldc, s20);
  add_quad(C + 2 * ldc + 4, s21);
  add_quad(C + 3 * ldc, s30);
  add_quad(C + 3 * ldc + 4, s31);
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
