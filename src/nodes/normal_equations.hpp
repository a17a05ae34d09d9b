// The node fits' normal equations W^T W nodes = W^T points: all
// dimensions at once, or dimension by dimension when the system is
// singular.
#pragma once

#include <armadillo>

namespace lumo {

// X with A X = B (A square), every dimension at once: a small system on
// this thread (common/small_solve.hpp), a larger one by LAPACK. Returns
// false for a singular system, without a warning.
bool solve_at_once(const arma::mat& A, const arma::mat& B, arma::mat& X);

// The nodes (transposed, dims x codes) for node weights design_t (codes x
// rows) and targets_t (point columns x rows), one dimension at a time, so
// that a singular system warns and falls back to the minimum-norm solution
// dimension by dimension, and a dimension past the targets' last column,
// or targets of other rows, fail there with Armadillo's errors, after the
// dimensions before it.
arma::mat nodes_by_dimension_t(const arma::mat& design_t, const arma::mat& targets_t,
                               arma::uword dims);

// The one solve of the fits: nodes_t (dims x codes) from A = W^T W and
// B = W^T points(:, 0..dims-1) (codes x dims) at once, or, when A is
// singular, by nodes_by_dimension_t on design_t and targets_t.
void solve_nodes(const arma::mat& A, const arma::mat& B, const arma::mat& design_t,
                 const arma::mat& targets_t, arma::uword dims, arma::mat& nodes_t);

}  // namespace lumo
