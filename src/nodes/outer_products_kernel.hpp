// The body of add_outer_products (nodes/outer_products.hpp), inlined into
// its plain path (outer_products.cpp) and its AVX2 path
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

// Tiles of C of 4 columns and 8 rows (AVX2: two vectors of four) or 4
// rows (plain: two vectors of two), kept in eight vector registers over a
// block of units. The tile's shape changes no sum.
constexpr arma::uword tile_cols = 4;

// Inlined everywhere: the warning about passing vectors between functions
// built with and without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// W doubles in one register, one instruction per elementwise product or
// sum: the same operations as one double at a time.
template <int W>
struct Lanes {
  typedef double type __attribute__((vector_size(8 * W)));
};

template <int W>
__attribute__((always_inline)) inline typename Lanes<W>::type load_lanes(const double* p) {
  typename Lanes<W>::type v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
__attribute__((always_inline)) inline typename Lanes<W>::type broadcast(double y) {
  typename Lanes<W>::type v;
  for (int k = 0; k < W; ++k) v[k] = y;
  return v;
}

template <int W>
__attribute__((always_inline)) inline void add_lanes(double* p, typename Lanes<W>::type v) {
  typename Lanes<W>::type c;
  std::memcpy(&c, p, sizeof c);
  c += v;
  std::memcpy(p, &c, sizeof c);
}

// One full tile of 2W rows and 4 columns: C(i0 .. i0+2W-1, j0 .. j0+3)
// over units 0 .. len - 1 of X and Y (pointers at the block's first unit
// and the tile's first row and column), its sums in eight registers. The
// caller hands only whole tiles here, within the matrices.
template <int W>
__attribute__((always_inline)) inline void full_tile(arma::uword len, const double* X,
                                                     arma::uword ldx, const double* Y,
                                                     arma::uword ldy, double* C,
                                                     arma::uword ldc) {
  typedef typename Lanes<W>::type V;
  V s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
  for (arma::uword u = 0; u < len; ++u) {
    const double* x = X + u * ldx;
    const double* y = Y + u * ldy;
    const V x0 = load_lanes<W>(x), x1 = load_lanes<W>(x + W);
    const V y0 = broadcast<W>(y[0]), y1 = broadcast<W>(y[1]);
    const V y2 = broadcast<W>(y[2]), y3 = broadcast<W>(y[3]);
    s00 += x0 * y0;
    s01 += x1 * y0;
    s10 += x0 * y1;
    s11 += x1 * y1;
    s20 += x0 * y2;
    s21 += x1 * y2;
    s30 += x0 * y3;
    s31 += x1 * y3;
  }
  add_lanes<W>(C, s00);
  add_lanes<W>(C + W, s01);
  add_lanes<W>(C + ldc, s10);
  add_lanes<W>(C + ldc + W, s11);
  add_lanes<W>(C + 2 * ldc, s20);
  add_lanes<W>(C + 2 * ldc + W, s21);
  add_lanes<W>(C + 3 * ldc, s30);
  add_lanes<W>(C + 3 * ldc + W, s31);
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

// W: doubles per register, 4 for AVX2, 2 for the plain path.
template <int W>
__attribute__((always_inline)) inline void add(arma::uword m, arma::uword n, arma::uword len,
                                               const double* X, arma::uword ldx,
                                               const double* Y, arma::uword ldy, double* C,
                                               arma::uword ldc, bool lower) {
  constexpr arma::uword tile_rows = 2 * W;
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
          full_tile<W>(ul, Xb + i0, ldx, Yb + j0, ldy, Ct, ldc);
        else
          edge_tile(rows, cols, ul, Xb + i0, ldx, Yb + j0, ldy, Ct, ldc);
      }
    }
  }
}

}  // namespace outer_products
}  // namespace lumo
