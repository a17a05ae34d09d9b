// Armadillo's error texts, for the places where the core fails as the
// library would without asking it to: a check made ahead of the work, so
// that nothing is allocated or computed only to meet the library's own
// check. The texts are part of the module's interface; tests compare each
// helper with what the library itself throws.
#pragma once

#include <armadillo>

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

// The bounds check of m.row(r), without forming the row.
inline void require_row(const arma::mat& m, arma::uword r) {
  if (r >= m.n_rows) bounds_error(Access::row);
}

}  // namespace lumo
