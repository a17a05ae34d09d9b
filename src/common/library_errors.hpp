// Armadillo's error texts, for the places where the core fails as the
// library would without asking it to: a check made ahead of the work, so
// that nothing is allocated or computed only to meet the library's own
// check. The texts are part of the module's interface; tests compare each
// helper with what the library itself throws.
#pragma once

#include <armadillo>

#include <limits>

namespace lumo {

// The library members whose bounds checks the core repeats.
enum class Access {
  element,  // Mat::operator()
  elem,     // Mat::elem()
  col,      // Mat::col()
  row,      // Mat::row()
  rows,     // Mat::rows(first, last)
};

// Throws the std::out_of_range that `access` throws on an index out of
// bounds, e.g. "Mat::col(): index out of bounds".
[[noreturn]] void bounds_error(Access access);

// Throws the std::logic_error of an `operation` on operands of different
// sizes: "<operation>: incompatible matrix dimensions: RxC and RxC".
[[noreturn]] void size_error(const char* operation, arma::uword a_rows, arma::uword a_cols,
                             arma::uword b_rows, arma::uword b_cols);

// Throws the std::runtime_error of a size beyond the integers of BLAS and
// LAPACK: "integer overflow: matrix dimensions are too large for integer
// type used by BLAS and LAPACK".
[[noreturn]] void blas_size_error();

// The library's check of a size or leading dimension handed to BLAS.
inline arma::blas_int blas_size(arma::uword v) {
  if (v > static_cast<arma::uword>(std::numeric_limits<arma::blas_int>::max()))
    blas_size_error();
  return static_cast<arma::blas_int>(v);
}

// The bounds check of m.row(r), without forming the row.
inline void require_row(const arma::mat& m, arma::uword r) {
  if (r >= m.n_rows) bounds_error(Access::row);
}

}  // namespace lumo
