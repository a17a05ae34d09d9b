// The AVX2 kernels: each in a file of its own (*_avx2.cpp), compiled for
// AVX2 and called only where use_avx2() (common/cpu_dispatch.hpp) says so,
// each giving the same bytes as the plain path beside its caller.
#pragma once

#include <armadillo>

#include <cstddef>

namespace lumo {

struct ColumnTarget;  // nodes/node_weighter.hpp

namespace avx2 {

// The scalar finite test of the kernels' tails: x - x is 0 for finite x
// and NaN for NaN and Inf.
inline bool finite_value(double x) { return x - x == 0; }

// transpose_copy (common/transpose_copy.hpp), the same bytes and the same
// finite test; rows >= 8 (transpose_copy_avx2.cpp).
bool transpose_copy(const double* src, double* dst, std::size_t rows, std::size_t cols,
                    bool check_finite);

// finite_stream_copy (common/transpose_copy.hpp), its values stored
// straight to memory, past the cache (finite_stream_copy_avx2.cpp).
bool finite_stream_copy(const double* src, double* dst, std::size_t n);

// The node weights of `groups` groups of eight units, read in place from
// `lines` (row-major, units x columns) and written to weights_t (codes x
// units, column-major, from the first unit), bit for bit as the
// unit-by-unit reading gives them. `targets` has one entry per column, its
// codes below `codes`; `sums` is scratch of 8 * codes values. Returns
// whether every line weight read is finite (node_weights_avx2.cpp).
bool node_weights(const double* lines, arma::uword columns, arma::uword groups,
                  const ColumnTarget* targets, arma::uword codes, double* sums,
                  double* weights_t);

// add_outer_products (nodes/outer_products.hpp), the same bytes
// (outer_products_avx2.cpp).
void add_outer_products(arma::uword m, arma::uword n, arma::uword len, const double* X,
                        arma::uword ldx, const double* Y, arma::uword ldy, double* C,
                        arma::uword ldc, bool lower);

}  // namespace avx2
}  // namespace lumo
