// The check of caller storage that a core function writes its result into.
#pragma once

#include <armadillo>

namespace lumo {

// Throws std::invalid_argument "<fn>: the result storage is RxC, not RxC"
// unless the storage's size (has_rows x has_cols) is rows x cols.
void require_storage_size(const char* fn, arma::uword has_rows, arma::uword has_cols,
                          arma::uword rows, arma::uword cols);

// The same for a matrix or vector of any element type.
template <typename Storage>
void require_storage(const char* fn, const Storage& out, arma::uword rows, arma::uword cols) {
  require_storage_size(fn, out.n_rows, out.n_cols, rows, cols);
}

}  // namespace lumo
