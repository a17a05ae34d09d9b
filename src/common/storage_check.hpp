// The check of caller storage that a core function writes its result into.
#pragma once

#include <armadillo>

namespace lumo {

// Throws std::invalid_argument "<fn>: the result storage is RxC, not RxC"
// unless `out` is rows x cols.
void require_storage(const char* fn, const arma::mat& out, arma::uword rows, arma::uword cols);

}  // namespace lumo
